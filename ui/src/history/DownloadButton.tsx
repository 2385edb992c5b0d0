// The download action of one job row.
import { DownloadIcon } from "lucide-react";
import { Button, Spinner, Tooltip } from "../components/ui";

// `name` is the button's accessible name, the tooltip what it shows.
export function DownloadButton({
  pending,
  tooltip,
  name,
  onClick,
}: {
  pending: boolean;
  tooltip: string;
  name: string;
  onClick: () => void;
}) {
  return (
    <Tooltip content={tooltip}>
      <Button
        variant="ghost"
        size="icon-sm"
        aria-label={name}
        data-testid="job-download"
        disabled={pending}
        onClick={onClick}
      >
        {pending ? <Spinner className="size-3.5" /> : <DownloadIcon className="size-3.5" />}
      </Button>
    </Tooltip>
  );
}
