// Collections both ways: a bulk export to CSV, and the edited file planned
// and applied as create, update and delete phases.
import { FolderTreeIcon } from "lucide-react";
import { Page } from "../layout/Page";
import { CollectionExportCard } from "./CollectionExportCard";
import { CollectionImport } from "./CollectionImport";

const Word = ({ children }: { children: string }) => <strong className="font-semibold text-foreground">{children}</strong>;

export default function CollectionsPage() {
  return (
    <Page
      title="Collections"
      description={
        <>
          Export smart &amp; custom collections to CSV, edit, and re-import. The <code className="font-mono text-[0.92em]">COMMAND</code>{" "}
          column drives each row: <Word>CREATE</Word>/<Word>UPDATE</Word>/<Word>DELETE</Word>. Download lives on the History page.
        </>
      }
    >
      <div className="flex flex-col gap-4">
        <CollectionExportCard />
        <h2 className="mt-2 flex items-center gap-2 text-base font-semibold tracking-tight">
          <FolderTreeIcon className="size-4 text-muted-foreground" />
          Import collections
        </h2>
        <CollectionImport />
      </div>
    </Page>
  );
}
