// The filter rule tree editor of the export screens: the query builder with
// the kit's inputs and the pickers and buttons of these screens.
import type { ChangeEvent } from "react";
import {
  QueryBuilder,
  type ActionProps,
  type Field,
  type OptionGroup,
  type RuleGroupType,
  type ValueEditorProps,
  type VersatileSelectorProps,
} from "react-querybuilder";
import { FolderPlusIcon, ListPlusIcon, XIcon } from "lucide-react";
import { Button, Checkbox, Input, Tooltip } from "../components/ui";
import { cn } from "../lib/cn";
import { AttributePicker, type PickerGroup, type PickerOption } from "./AttributePicker";
import type { FilterFieldGroup, FilterGroup } from "./filterRules";

function SelectorSlot(props: VersatileSelectorProps) {
  return (
    <AttributePicker
      options={props.options as unknown as (PickerOption | PickerGroup)[]}
      value={props.value}
      onChange={props.handleOnChange}
      disabled={props.disabled}
      title={props.title}
    />
  );
}

export function AddFilterButton({ label, title, disabled, handleOnClick }: ActionProps) {
  const text = String(label ?? "").replace(/^\s*\+\s*/, "").trim();
  const group = /group/i.test(text);
  const Icon = group ? FolderPlusIcon : ListPlusIcon;
  return (
    <Tooltip content={title}>
      <Button
        variant="ghost"
        size="xs"
        disabled={disabled}
        onClick={(e) => handleOnClick(e)}
        className={group ? "text-muted-foreground" : "text-primary"}
      >
        <Icon />
        {text}
      </Button>
    </Tooltip>
  );
}

export function RemoveFilterButton({ title, disabled, handleOnClick, className }: ActionProps) {
  return (
    <Tooltip content={title}>
      <Button
        variant="ghost"
        size="icon-xs"
        aria-label={title}
        disabled={disabled}
        onClick={(e) => handleOnClick(e)}
        className={cn("text-muted-foreground hover:bg-destructive/10 hover:text-destructive", className)}
      >
        <XIcon />
      </Button>
    </Tooltip>
  );
}

// The one part of a rule that grows (from 160 px) and may shrink.
function ValueEditor(props: ValueEditorProps) {
  const { type, inputType, value, handleOnChange, disabled, title, values, operator } = props;
  if (operator === "null" || operator === "notNull") return null;
  let editor;
  if (type === "select")
    editor = <SelectorSlot {...(props as unknown as VersatileSelectorProps)} options={values ?? []} value={value} title={title} />;
  else if (type === "checkbox")
    editor = (
      <span className="flex h-7 items-center px-1">
        <Checkbox aria-label={title} checked={value === true} disabled={disabled} onCheckedChange={(c) => handleOnChange(c === true)} />
      </span>
    );
  else
    editor = (
      <Input
        type={inputType ?? "text"}
        aria-label={title}
        disabled={disabled}
        value={value === undefined || value === null ? "" : String(value)}
        onChange={(e: ChangeEvent<HTMLInputElement>) => handleOnChange(e.target.value)}
        className="h-7 w-full text-xs"
      />
    );
  return (
    <div data-slot="value-editor" className="flex min-w-0 flex-[1_1_160px] items-center [&>*]:max-w-full">
      {editor}
    </div>
  );
}

// The builder's frame: groups outlined, only nested ones filled; rules as
// small outlined rows whose parts keep their size but the value editor.
const classes = {
  queryBuilder: "flex flex-col gap-2 text-xs",
  ruleGroup: "flex flex-col gap-2 rounded-lg border border-border p-2.5 [&:not([data-level='0'])]:bg-muted/30",
  header: "flex flex-wrap items-center gap-2",
  body: "flex flex-col gap-1.5 empty:hidden",
  rule: "flex flex-wrap items-center gap-2 rounded-[calc(var(--radius)-2px)] border border-border bg-background px-2 py-1.5 [&>:not([data-slot=value-editor])]:shrink-0",
  removeRule: "ml-auto",
  removeGroup: "ml-auto",
};

export function FilterBuilder({
  fields,
  query,
  onQueryChange,
}: {
  fields: FilterFieldGroup[];
  query: FilterGroup;
  onQueryChange: (q: FilterGroup) => void;
}) {
  return (
    <QueryBuilder
      fields={fields as unknown as OptionGroup<Field>[]}
      query={query as unknown as RuleGroupType}
      onQueryChange={(q) => onQueryChange(q as unknown as FilterGroup)}
      controlClassnames={classes}
      controlElements={{
        fieldSelector: SelectorSlot,
        operatorSelector: SelectorSlot,
        combinatorSelector: SelectorSlot,
        valueSelector: SelectorSlot,
        valueEditor: ValueEditor,
        addRuleAction: AddFilterButton,
        addGroupAction: AddFilterButton,
        removeRuleAction: RemoveFilterButton,
        removeGroupAction: RemoveFilterButton,
      }}
      resetOnFieldChange
      resetOnOperatorChange={false}
      autoSelectValue={false}
      showNotToggle={false}
      showCloneButtons={false}
      showLockButtons={false}
      showMuteButtons={false}
      showShiftActions={false}
      enableDragAndDrop={false}
    />
  );
}

// The search text the filter turns into; nothing while the filter is empty.
export function SearchQueryText({ text }: { text: string }) {
  if (text === "") return null;
  return (
    <div
      data-testid="search-text"
      className="rounded-md border bg-muted/40 px-2.5 py-1.5 font-mono text-[11px] break-all text-muted-foreground"
    >
      {text}
    </div>
  );
}
