// The Collections page; built in its own issue.
import { Page } from "../app/Page";

export default function CollectionsPage() {
  return <Page title="Collections" />;
}
