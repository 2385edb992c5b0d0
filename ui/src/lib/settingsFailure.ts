// A failed write of the settings file as the merchant reads it: the cause,
// without the full path of the file (their home folder, where the program
// keeps its files), which names nothing they can act on.
const ABSOLUTE_PATH = /(["'`]?)(?<![\w.~:/])\/(?:[^\s/"'`]+\/)+[^\s/"'`:]*\1/g;

export const withoutPaths = (reason: string) => reason.replace(ABSOLUTE_PATH, "the settings file");
