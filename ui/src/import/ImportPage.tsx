// The Import page; built in its own issue.
import { Page } from "../app/Page";

export default function ImportPage() {
  return <Page title="Import" />;
}
