// The selector of the filter builder's field, operator, combinator and
// select-value slots: a button that opens a searchable list.
import { useState } from "react";
import { CheckIcon, ChevronsUpDownIcon } from "lucide-react";
import { Button, Popover, PopoverContent, PopoverTrigger, Tooltip } from "../components/ui";
import { cn } from "../lib/cn";
import { CommandEmpty, CommandGroup, CommandItem, CommandItems, CommandRoot, CommandSearch } from "./commandList";
import { METAFIELDS_GROUP } from "./filterRules";

export interface PickerOption {
  name: string;
  label: string;
}
export interface PickerGroup {
  label: string;
  options: PickerOption[];
}

function isGroupList(options: readonly (PickerOption | PickerGroup)[]): options is PickerGroup[] {
  return options.length > 0 && options.every((o) => "options" in o && Array.isArray((o as PickerGroup).options));
}

// Groups in order of first appearance; a flat list is one group without heading.
function groupsOf(options: readonly (PickerOption | PickerGroup)[]): { label: string | null; options: PickerOption[] }[] {
  if (!isGroupList(options)) return [{ label: null, options: options as PickerOption[] }];
  const out: { label: string; options: PickerOption[] }[] = [];
  for (const g of options) {
    const seen = out.find((o) => o.label === g.label);
    if (seen) seen.options.push(...g.options);
    else out.push({ label: g.label, options: [...g.options] });
  }
  return out;
}

export function AttributePicker({
  options,
  value,
  onChange,
  disabled,
  title,
  className,
}: {
  options: readonly (PickerOption | PickerGroup)[];
  value: string | undefined;
  onChange: (name: string) => void;
  disabled?: boolean;
  title?: string;
  className?: string;
}) {
  const [open, setOpen] = useState(false);
  const groups = groupsOf(options);
  const all = groups.flatMap((g) => g.options.map((o) => ({ option: o, group: g.label })));

  if (all.length <= 1)
    return <span className={cn("px-1 text-xs text-foreground", className)}>{all[0]?.option.label ?? "Select…"}</span>;

  const current = all.find((e) => e.option.name === value);
  return (
    <Popover open={open && !disabled} onOpenChange={(o) => setOpen(o && !disabled)}>
      <Tooltip content={title}>
        <PopoverTrigger asChild>
          <Button
            variant="outline"
            size="sm"
            disabled={disabled}
            // The name says the choice too: "Field: Status", not only "Field".
            aria-label={title ? `${title}: ${current?.option.label ?? "none chosen"}` : undefined}
            className={cn("max-w-[280px] min-w-[90px] justify-between font-normal", className)}
          >
            <span className="truncate">{current?.option.label ?? "Select…"}</span>
            <span className="flex items-center gap-1">
              {current?.group === METAFIELDS_GROUP && (
                <span className="rounded bg-primary/10 px-1 text-[9px] leading-4 font-semibold text-primary">MF</span>
              )}
              <ChevronsUpDownIcon className="size-3.5 opacity-50" />
            </span>
          </Button>
        </PopoverTrigger>
      </Tooltip>
      <PopoverContent align="start" className="w-[300px] p-0">
        <CommandRoot>
          {all.length > 6 && <CommandSearch placeholder="Search attributes…" />}
          <CommandItems>
            <CommandEmpty>No matches.</CommandEmpty>
            {groups.map((g, gi) => (
              <CommandGroup key={g.label ?? gi} heading={g.label ?? undefined}>
                {g.options.map((o) => (
                  <CommandItem
                    key={o.name}
                    value={o.label + " " + o.name}
                    aria-checked={o.name === value}
                    onSelect={() => {
                      onChange(o.name);
                      setOpen(false);
                    }}
                  >
                    <CheckIcon className={cn("size-3.5 shrink-0", o.name === value ? "opacity-100" : "opacity-0")} />
                    <span className="grid min-w-0">
                      <span className="truncate">{o.label}</span>
                      {g.label === METAFIELDS_GROUP && (
                        <span className="truncate font-mono text-[10px] text-muted-foreground">
                          {o.name.replace(/^metafields\./, "")}
                        </span>
                      )}
                    </span>
                  </CommandItem>
                ))}
              </CommandGroup>
            ))}
          </CommandItems>
        </CommandRoot>
      </PopoverContent>
    </Popover>
  );
}
