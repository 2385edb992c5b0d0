// The Translations page; built in its own issue.
import { Page } from "../app/Page";

export default function TranslationsPage() {
  return <Page title="Translations" />;
}
