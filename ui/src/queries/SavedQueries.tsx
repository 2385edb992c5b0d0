// The bar above a filter that saves, lists, loads, overwrites and deletes
// named queries of the current store and page.
import { useEffect, useRef, useState } from "react";
import { AlertCircleIcon, BookmarkIcon, ChevronDownIcon, SaveIcon, Trash2Icon } from "lucide-react";
import { Button, Input, Label, Popover, PopoverContent, PopoverTrigger } from "../components/ui";
import type { FilterGroup } from "../export/filterRules";
import {
  loadSavedQueries,
  removeSavedQuery,
  saveSavedQueries,
  savedQueryName,
  upsertSavedQuery,
  type SavedQuery,
} from "./savedQueries";

export function SavedQueries({
  storeId,
  currentQuery,
  currentColumns,
  onLoad,
  namespace,
}: {
  storeId: string;
  currentQuery: FilterGroup;
  currentColumns: readonly string[];
  onLoad: (query: FilterGroup, columns: string[]) => void;
  namespace?: string;
}) {
  const [list, setList] = useState<SavedQuery[]>([]);
  const [listOpen, setListOpen] = useState(false);
  const [saveOpen, setSaveOpen] = useState(false);
  const [name, setName] = useState("");
  // The last write that failed, said until a write succeeds.
  const [failure, setFailure] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let live = true;
    setFailure(null);
    void loadSavedQueries(storeId, namespace).then((l) => live && setList(l));
    return () => {
      live = false;
    };
  }, [storeId, namespace]);

  useEffect(() => {
    if (!saveOpen) return;
    const t = setTimeout(() => input.current?.focus(), 50);
    return () => clearTimeout(t);
  }, [saveOpen]);

  const trimmed = savedQueryName(name);
  const overwrites = list.some((q) => q.name === trimmed);

  // Shows `next` and stores it; when that fails, the list as stored comes
  // back (what was saved before stays saved) and the bar says what failed.
  async function write(next: SavedQuery[], failed: (reason: string) => string): Promise<boolean> {
    const before = list;
    setList(next);
    const reason = await saveSavedQueries(storeId, next, namespace, before);
    if (reason !== null) {
      setList((shown) => (shown === next ? before : shown));
      setFailure(failed(reason));
      return false;
    }
    setFailure(null);
    return true;
  }

  async function save() {
    const next = upsertSavedQuery(list, name, currentQuery, currentColumns);
    if (!next) return;
    // A failed save keeps the typed name and the box open, to try again.
    if (!(await write(next, (reason) => `The query “${trimmed}” was not saved: ${reason}`))) return;
    setName("");
    setSaveOpen(false);
  }

  function remove(query: SavedQuery) {
    void write(removeSavedQuery(list, query.id), (reason) => `The query “${query.name}” was not deleted: ${reason}`);
  }

  return (
    <div className="mb-1 flex flex-wrap items-center gap-2" data-testid="saved-queries">
      <BookmarkIcon className="size-3.5 text-muted-foreground" />
      <span className="text-xs font-medium text-muted-foreground">Saved queries</span>
      <Popover open={listOpen} onOpenChange={setListOpen}>
        <PopoverTrigger asChild>
          <Button variant="outline" size="xs" disabled={list.length === 0} data-testid="saved-queries-list">
            {list.length === 0 ? "None saved" : `${list.length} saved`}
            <ChevronDownIcon className="opacity-60" />
          </Button>
        </PopoverTrigger>
        <PopoverContent align="start" className="w-[260px] p-1">
          <ul className="grid">
            {list.map((q) => (
              <li key={q.id} className="group flex items-center gap-1 rounded-md hover:bg-accent">
                <button
                  type="button"
                  className="min-w-0 flex-1 truncate px-2 py-1.5 text-left text-xs"
                  onClick={() => {
                    onLoad(q.query, q.columns);
                    setListOpen(false);
                  }}
                >
                  {q.name}
                </button>
                <Button
                  variant="ghost"
                  size="icon-xs"
                  aria-label={"Delete " + q.name}
                  className="opacity-0 group-hover:opacity-100 focus-visible:opacity-100 hover:text-destructive"
                  onClick={() => remove(q)}
                >
                  <Trash2Icon />
                </Button>
              </li>
            ))}
          </ul>
        </PopoverContent>
      </Popover>
      <Popover open={saveOpen} onOpenChange={setSaveOpen}>
        <PopoverTrigger asChild>
          <Button variant="ghost" size="xs" data-testid="save-current">
            <SaveIcon />
            Save current
          </Button>
        </PopoverTrigger>
        <PopoverContent
          align="start"
          className="grid w-[220px] gap-2"
          onOpenAutoFocus={(e) => e.preventDefault()}
          onEscapeKeyDown={() => setSaveOpen(false)}
        >
          <Label htmlFor="saved-query-name">Query name</Label>
          <Input
            id="saved-query-name"
            ref={input}
            className="h-7 text-xs"
            placeholder="e.g. Active apparel"
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void save();
              }
            }}
          />
          <Button size="sm" disabled={trimmed === ""} onClick={() => void save()}>
            {overwrites ? "Overwrite" : "Save"}
          </Button>
          {/* Said where the merchant is: the open box would cover the bar's line. */}
          {failure !== null && <FailureLine text={failure} />}
        </PopoverContent>
      </Popover>
      {failure !== null && !saveOpen && <FailureLine text={failure} />}
    </div>
  );
}

function FailureLine({ text }: { text: string }) {
  return (
    <span role="alert" data-testid="saved-queries-error" className="flex min-w-0 items-start gap-1 text-xs text-destructive">
      <AlertCircleIcon className="mt-px size-3.5 shrink-0" />
      {text}
    </span>
  );
}
