// The download action of one job row.
import { DownloadIcon } from "lucide-react";
import { Button, Spinner, Tooltip } from "../components/ui";

export function DownloadButton({
  pending,
  tooltip,
  onClick,
}: {
  pending: boolean;
  tooltip: string;
  onClick: () => void;
}) {
  return (
    <Tooltip content={tooltip}>
      <Button
        variant="ghost"
        size="icon-sm"
        aria-label={tooltip}
        data-testid="job-download"
        disabled={pending}
        onClick={onClick}
      >
        {pending ? <Spinner className="size-3.5" /> : <DownloadIcon className="size-3.5" />}
      </Button>
    </Tooltip>
  );
}
