// The History page; built in its own issue.
import { Page } from "../app/Page";

export default function HistoryPage() {
  return <Page title="History" />;
}
