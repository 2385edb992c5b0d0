// The searchable list inside the pickers' popovers, styled by the theme.
import type { ComponentProps } from "react";
import { Command } from "cmdk";
import { SearchIcon } from "lucide-react";
import { cn } from "../lib/cn";

export function CommandRoot({ className, ...props }: ComponentProps<typeof Command>) {
  return <Command className={cn("flex flex-col overflow-hidden text-popover-foreground", className)} {...props} />;
}

export function CommandSearch({ className, ...props }: ComponentProps<typeof Command.Input>) {
  return (
    <div className="flex h-9 items-center gap-2 border-b px-2.5">
      <SearchIcon className="size-3.5 shrink-0 text-muted-foreground" />
      <Command.Input
        className={cn("h-8 w-full bg-transparent text-xs outline-none placeholder:text-muted-foreground/80", className)}
        {...props}
      />
    </div>
  );
}

export function CommandItems({ className, ...props }: ComponentProps<typeof Command.List>) {
  return <Command.List className={cn("max-h-72 overflow-x-hidden overflow-y-auto p-1", className)} {...props} />;
}

export function CommandEmpty(props: ComponentProps<typeof Command.Empty>) {
  return <Command.Empty className="py-6 text-center text-xs text-muted-foreground" {...props} />;
}

export function CommandGroup({ className, ...props }: ComponentProps<typeof Command.Group>) {
  return (
    <Command.Group
      className={cn(
        "[&_[cmdk-group-heading]]:px-2 [&_[cmdk-group-heading]]:pt-2 [&_[cmdk-group-heading]]:pb-1 [&_[cmdk-group-heading]]:text-[11px] [&_[cmdk-group-heading]]:font-medium [&_[cmdk-group-heading]]:text-muted-foreground",
        className,
      )}
      {...props}
    />
  );
}

export function CommandItem({ className, ...props }: ComponentProps<typeof Command.Item>) {
  return (
    <Command.Item
      className={cn(
        "flex cursor-default items-center gap-2 rounded-md px-2 py-1.5 text-xs outline-none select-none data-[disabled=true]:opacity-50 data-[selected=true]:bg-accent data-[selected=true]:text-accent-foreground",
        className,
      )}
      {...props}
    />
  );
}
