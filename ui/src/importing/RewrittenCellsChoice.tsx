// The cells a spreadsheet could have rewritten (a SKU "00123" read as 123,
// a "true" written TRUE): the plan keeps the store's value and names them; the
// merchant who meant them asks for a plan that sends them as the file has them.
import { Checkbox } from "../components/ui";
import { counted } from "../lib/numbers";

export function RewrittenCellsChoice({
  count,
  send,
  onChange,
}: {
  count: number;
  send: boolean;
  onChange: (send: boolean) => void;
}) {
  if (count === 0 && !send) return null;
  return (
    <label className="flex items-center gap-2 text-sm" data-testid="send-rewritten">
      <Checkbox checked={send} onCheckedChange={(c) => onChange(c === true)} data-testid="send-rewritten-box" />
      <span>
        {`Send the ${counted(count, "cell")} a spreadsheet could have rewritten as your file has them (I edited ${count === 1 ? "it" : "them"} so)`}
      </span>
    </label>
  );
}
