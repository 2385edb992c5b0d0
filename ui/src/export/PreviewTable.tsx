// The dry-run answer: a card with the sample's figures and the preview
// table over the chosen columns.
import { useMemo, useState } from "react";
import { DatabaseIcon, ImageOffIcon, RotateCwIcon } from "lucide-react";
import {
  Badge,
  Button,
  Card,
  CardAction,
  CardContent,
  CardDescription,
  CardHeader,
  CardTitle,
  Table,
  TableBody,
  TableCell,
  TableHead,
  TableHeader,
  TableRow,
} from "../components/ui";
import type { ProductRow } from "../generated/commands";
import { cn } from "../lib/cn";
import type { ExportColumn } from "./columns";
import { buildPreviewRows, columnTypeTag, previewCaption, type PreviewTableRow } from "./preview";
import { EMPTY } from "./previewText";

function StatusBadge({ status }: { status: unknown }) {
  if (status === undefined || status === null || status === "") return <span className="text-muted-foreground">{EMPTY}</span>;
  const text = String(status);
  const variant = text === "ACTIVE" ? "success" : text === "DRAFT" ? "warning" : "secondary";
  return <Badge variant={variant}>{text.toLowerCase()}</Badge>;
}

function Thumb({ row }: { row: PreviewTableRow }) {
  const url = row.row.imageUrl;
  const [broken, setBroken] = useState(false);
  if (typeof url === "string" && url !== "" && !broken)
    return (
      <img
        src={url}
        alt={String(row.row.imageAlt ?? row.row.title ?? "")}
        className="size-9 rounded-md object-cover ring-1 ring-foreground/10"
        onError={() => setBroken(true)}
      />
    );
  return (
    <div className="flex size-9 items-center justify-center rounded-md bg-muted text-muted-foreground">
      <ImageOffIcon className="size-4" />
    </div>
  );
}

export function PreviewTable({
  rows,
  columns,
}: {
  rows: PreviewTableRow[];
  columns: ExportColumn[];
}) {
  return (
    <Table data-testid="preview-table" scrollLabel="Preview rows">
      <TableHeader>
        <TableRow className="hover:bg-transparent">
          <TableHead className="w-[52px] min-w-[52px]" />
          <TableHead>kind</TableHead>
          {columns.map((c) => (
            <TableHead key={c.key} className={cn("h-auto py-1.5", c.align === "right" && "text-right")}>
              <div className="grid gap-0.5 normal-case tracking-normal">
                <span className="text-[11px] font-medium text-foreground">{c.label}</span>
                <span className="font-mono text-[9px] tracking-wide text-muted-foreground uppercase">{columnTypeTag(c.type)}</span>
              </div>
            </TableHead>
          ))}
        </TableRow>
      </TableHeader>
      <TableBody>
        {rows.map((r, i) => {
          const variant = r.parentId !== "";
          return (
            <TableRow key={r.id + ":" + i} className={variant ? "bg-muted/20" : undefined}>
              <TableCell className="py-1.5">
                <Thumb row={r} />
              </TableCell>
              <TableCell>
                <Badge variant={variant ? "tinted" : "secondary"}>{variant ? "variant" : "product"}</Badge>
              </TableCell>
              {columns.map((c) => (
                <TableCell
                  key={c.key}
                  className={cn("max-w-[320px] truncate text-muted-foreground", c.align === "right" && "text-right tabular-nums")}
                >
                  {c.key === "status" ? <StatusBadge status={r.row.status} /> : c.render(r.row)}
                </TableCell>
              ))}
            </TableRow>
          );
        })}
      </TableBody>
    </Table>
  );
}

export function PreviewCard({
  products,
  includeVariants,
  selected,
  knownColumns,
  totalText,
  onRerun,
}: {
  products: ProductRow[];
  includeVariants: boolean;
  selected: readonly string[];
  knownColumns: readonly ExportColumn[];
  totalText: string;
  onRerun: () => void;
}) {
  const rows = useMemo(() => buildPreviewRows(products, includeVariants), [products, includeVariants]);
  const columns = useMemo(() => {
    const byKey = new Map(knownColumns.map((c) => [c.key, c]));
    return selected.flatMap((k) => (byKey.has(k) ? [byKey.get(k)!] : []));
  }, [selected, knownColumns]);
  return (
    <Card data-testid="preview">
      <CardHeader>
        <CardTitle className="flex items-center gap-2">
          <DatabaseIcon className="size-4 text-muted-foreground" />
          {previewCaption(rows.length, products.length)}
        </CardTitle>
        <CardDescription data-testid="preview-total">{totalText}</CardDescription>
        <CardAction>
          <Button variant="outline" size="xs" onClick={onRerun}>
            <RotateCwIcon />
            Re-run
          </Button>
        </CardAction>
      </CardHeader>
      <CardContent className="px-0">
        {products.length === 0 ? (
          <p className="px-4 py-6 text-center text-xs text-muted-foreground">No products match this query.</p>
        ) : (
          <div className="border-t">
            <PreviewTable rows={rows} columns={columns} />
          </div>
        )}
      </CardContent>
    </Card>
  );
}
