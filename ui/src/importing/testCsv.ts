// For tests: CSV files as the file chooser hands them over.
// jsdom's Blob has no arrayBuffer(); the window's web view has.
Blob.prototype.arrayBuffer ??= function (this: Blob) {
  return new Promise<ArrayBuffer>((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(r.result as ArrayBuffer);
    r.onerror = () => reject(r.error);
    r.readAsArrayBuffer(this);
  });
};

// Text is written as UTF-8; bytes stand for a file saved in another encoding.
export const csvFile = (content: string | Uint8Array, name = "edited.csv") =>
  new File([content as BlobPart], name, { type: "text/csv" });
