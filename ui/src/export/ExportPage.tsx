// The Export page; built in its own issue.
import { Page } from "../app/Page";

export default function ExportPage() {
  return <Page title="Export" />;
}
