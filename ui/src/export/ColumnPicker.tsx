// The picker over an ordered list of column keys: sections by group, a
// fuzzy search, select all / clear, and a reset to the defaults.
import { useState } from "react";
import { CheckIcon, ChevronsUpDownIcon, RotateCcwIcon } from "lucide-react";
import { Button, Popover, PopoverContent, PopoverTrigger, Separator } from "../components/ui";
import { cn } from "../lib/cn";
import { CommandEmpty, CommandGroup, CommandItem, CommandItems, CommandRoot, CommandSearch } from "./commandList";
import { defaultProductColumns, productColumns, type ExportColumn } from "./columns";
import { counted, grouped } from "../lib/numbers";

export function columnSections(columns: readonly ExportColumn[]): { group: string; columns: ExportColumn[] }[] {
  const out: { group: string; columns: ExportColumn[] }[] = [];
  for (const c of columns) {
    const s = out.find((o) => o.group === c.group);
    if (s) s.columns.push(c);
    else out.push({ group: c.group, columns: [c] });
  }
  return out;
}

export function columnCountText(selected: number, listed: number): string {
  return `${grouped(selected)} of ${counted(listed, "column")}`;
}

// Pressing a section's button: clears a fully chosen group, else appends its
// missing keys in group order.
export function toggleGroup(value: readonly string[], group: readonly ExportColumn[]): string[] {
  const keys = group.map((c) => c.key);
  if (keys.every((k) => value.includes(k))) return value.filter((k) => !keys.includes(k));
  return [...value, ...keys.filter((k) => !value.includes(k))];
}

export function toggleKey(value: readonly string[], key: string): string[] {
  return value.includes(key) ? value.filter((k) => k !== key) : [...value, key];
}

export function differsFromDefaults(value: readonly string[], defaults: readonly string[]): boolean {
  return value.length !== defaults.length || defaults.some((k) => !value.includes(k));
}

export function ColumnPicker({
  value,
  onChange,
  extraColumns,
  baseColumns = productColumns,
  defaultColumns = defaultProductColumns,
}: {
  value: readonly string[];
  onChange: (keys: string[]) => void;
  extraColumns?: readonly ExportColumn[];
  baseColumns?: readonly ExportColumn[];
  defaultColumns?: readonly string[];
}) {
  const [open, setOpen] = useState(false);
  const listed = extraColumns && extraColumns.length ? [...baseColumns, ...extraColumns] : [...baseColumns];
  const sections = columnSections(listed);
  const chosen = new Set(value);

  return (
    <div className="flex items-center gap-1.5">
      {differsFromDefaults(value, defaultColumns) && (
        <Button variant="ghost" size="xs" onClick={() => onChange([...defaultColumns])} className="text-muted-foreground">
          <RotateCcwIcon />
          Reset
        </Button>
      )}
      <Popover open={open} onOpenChange={setOpen}>
        <PopoverTrigger asChild>
          <Button variant="outline" size="sm" className="max-w-[280px] min-w-[90px] justify-between font-normal" data-testid="column-picker">
            <span className="truncate">{columnCountText(value.length, listed.length)}</span>
            <ChevronsUpDownIcon className="size-3.5 opacity-50" />
          </Button>
        </PopoverTrigger>
        <PopoverContent align="start" className="w-[300px] p-0">
          <CommandRoot>
            {listed.length > 6 && <CommandSearch placeholder="Search columns…" />}
            <div className="flex items-center justify-between gap-2 px-2.5 py-1.5 text-[11px] text-muted-foreground">
              <span className="tabular-nums">
                {value.length} / {listed.length} selected
              </span>
              <span className="flex items-center gap-0.5">
                <Button
                  variant="ghost"
                  size="xs"
                  className="h-5 px-1.5 text-[11px]"
                  disabled={value.length === listed.length}
                  onClick={() => onChange(listed.map((c) => c.key))}
                >
                  Select all
                </Button>
                <span aria-hidden>·</span>
                <Button variant="ghost" size="xs" className="h-5 px-1.5 text-[11px]" disabled={value.length === 0} onClick={() => onChange([])}>
                  Clear
                </Button>
              </span>
            </div>
            <Separator />
            <CommandItems className="max-h-80">
              <CommandEmpty>No matches.</CommandEmpty>
              {sections.map((s) => {
                const count = s.columns.filter((c) => chosen.has(c.key)).length;
                const all = count === s.columns.length;
                return (
                  <CommandGroup key={s.group}>
                    <div className="flex items-center justify-between px-2 pt-2 pb-1 text-[11px] font-medium text-muted-foreground">
                      <span>{s.group}</span>
                      <button
                        type="button"
                        className={cn(
                          "rounded px-1 text-[10px] font-medium hover:bg-accent",
                          count > 0 && !all ? "text-primary" : "text-muted-foreground",
                        )}
                        onClick={() => onChange(toggleGroup(value, s.columns))}
                      >
                        {all ? "clear" : "all"}
                      </button>
                    </div>
                    {s.columns.map((c) => (
                      <CommandItem
                        key={c.key}
                        value={c.label + " " + c.key}
                        aria-checked={chosen.has(c.key)}
                        onSelect={() => onChange(toggleKey(value, c.key))}
                      >
                        <CheckIcon className={cn("size-3.5 shrink-0", chosen.has(c.key) ? "opacity-100" : "opacity-0")} />
                        <span className="grid min-w-0">
                          <span className="truncate">{c.label}</span>
                          {s.group === "Metafields" && (
                            <span className="truncate font-mono text-[10px] text-muted-foreground">{c.key.replace(/^metafields\./, "")}</span>
                          )}
                        </span>
                      </CommandItem>
                    ))}
                  </CommandGroup>
                );
              })}
            </CommandItems>
          </CommandRoot>
        </PopoverContent>
      </Popover>
    </div>
  );
}
