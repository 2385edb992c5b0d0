// The Dashboard page; built in its own issue.
import { Page } from "../app/Page";

export default function DashboardPage() {
  return <Page title="Dashboard" />;
}
