// The drop zone of the import pages and the hidden CSV chooser behind it.
import { useRef, type ReactNode } from "react";
import { AlertCircleIcon, FolderOpenIcon, UploadIcon } from "lucide-react";
import { Alert, AlertDescription, buttonClasses } from "../components/ui";

// A hidden ".csv" chooser; `open()` shows it. The input is reset after each
// choice so that choosing the same file again is a new choice.
export function useCsvChooser(onFile: (file: File) => void, testId = "csv-input") {
  const ref = useRef<HTMLInputElement>(null);
  const input = (
    <input
      ref={ref}
      type="file"
      accept=".csv,text/csv"
      className="hidden"
      data-testid={testId}
      onChange={(e) => {
        const file = e.target.files?.[0];
        e.target.value = "";
        if (file) onFile(file);
      }}
    />
  );
  return { input, open: () => ref.current?.click() };
}

export function DropZone({
  title,
  onFile,
  error,
}: {
  title: ReactNode;
  onFile: (file: File) => void;
  error?: string | null;
}) {
  const chooser = useCsvChooser(onFile);
  return (
    <div className="grid gap-3">
      {chooser.input}
      <div
        role="button"
        tabIndex={0}
        data-testid="drop-zone"
        onClick={chooser.open}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            chooser.open();
          }
        }}
        onDragOver={(e) => e.preventDefault()}
        onDrop={(e) => {
          e.preventDefault();
          const file = e.dataTransfer.files?.[0];
          if (file) onFile(file);
        }}
        className="group flex cursor-pointer flex-col items-center justify-center gap-2 rounded-xl border-2 border-dashed border-border bg-card/40 px-6 py-12 text-center transition-colors outline-none hover:border-primary/50 hover:bg-primary/5 focus-visible:border-primary focus-visible:ring-2 focus-visible:ring-ring/40"
      >
        <div className="mb-1 flex size-11 items-center justify-center rounded-xl bg-muted text-muted-foreground transition-colors group-hover:bg-primary/10 group-hover:text-primary">
          <UploadIcon className="size-5" />
        </div>
        <div className="text-sm font-medium">{title}</div>
        <div className="text-xs text-muted-foreground">
          or click to browse · rows are matched by{" "}
          <code className="rounded bg-muted px-1 py-0.5 font-mono text-[10px] text-foreground">id</code>
        </div>
        {/* Drawn as a button, but the zone is the one control: one tab stop, one click target. */}
        <span className={buttonClasses("outline", "sm", "mt-2 group-hover:bg-accent")}>
          <FolderOpenIcon /> Choose CSV
        </span>
      </div>
      {error && <ErrorAlert testId="file-error">{error}</ErrorAlert>}
    </div>
  );
}

// A destructive alert with the alert icon.
export function ErrorAlert({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <Alert variant="destructive" data-testid={testId}>
      <AlertCircleIcon />
      <AlertDescription>{children}</AlertDescription>
    </Alert>
  );
}
