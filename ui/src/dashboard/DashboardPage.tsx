// The start page of a connected store: its figures, two quick actions and
// the newest jobs, named as History names them, with their download.
import type { ReactNode } from "react";
import { useNavigate } from "react-router";
import {
  ChevronRightIcon, DollarSignIcon, DownloadIcon, LayersIcon, PackageIcon, TagIcon, UploadIcon,
  type LucideIcon,
} from "lucide-react";
import { Button, Card, TableCell, TableRow } from "../components/ui";
import { useStore } from "../stores";
import { PendingImports } from "../importing/PendingImports";
import { cn } from "../lib/cn";
import { JobDownloadButton, TranslationDialogFor, useJobDownload } from "../history/jobDownload";
import { JobTitle, JobsTable, WhenCell, jobColumns } from "../history/JobsTable";
import { JobStatusBadge } from "../history/JobStatusBadge";

function FigureCard({
  label,
  icon: Icon,
  value,
  caption,
  highlight,
}: {
  label: string;
  icon: LucideIcon;
  value: ReactNode;
  caption: string;
  highlight?: boolean;
}) {
  return (
    <Card
      size="sm"
      data-testid={`figure-${label}`}
      className={cn("gap-1 px-3.5", highlight && "bg-primary/10 ring-primary/40")}
    >
      <div className="flex items-center gap-1.5 text-xs text-muted-foreground">
        <Icon className="size-[13px]" />
        {label}
      </div>
      <div className={cn("truncate text-2xl font-bold tracking-tight tabular-nums", highlight && "text-primary")}>{value}</div>
      <div className="text-[11px] text-muted-foreground">{caption}</div>
    </Card>
  );
}

function QuickActionCard({
  title,
  description,
  button,
  tone,
  icon: Icon,
  onClick,
}: {
  title: string;
  description: string;
  button: string;
  tone: "primary" | "outline";
  icon: LucideIcon;
  onClick: () => void;
}) {
  const primary = tone === "primary";
  return (
    <Card className="gap-3 p-[18px]">
      <div
        className={cn(
          "flex size-10 items-center justify-center rounded-lg",
          primary ? "bg-primary/10 text-primary" : "bg-secondary text-foreground",
        )}
      >
        <Icon className="size-5" />
      </div>
      <div className="grid gap-1">
        <div className="text-sm font-semibold">{title}</div>
        <div className="text-xs text-muted-foreground">{description}</div>
      </div>
      <Button variant={primary ? "default" : "outline"} className="self-start" onClick={onClick}>
        <Icon className="size-[15px]" />
        {button}
      </Button>
    </Card>
  );
}

const RECENT_COLUMNS = jobColumns({ duration: false, actions: "xl:w-[60px]" });
const NO_JOBS = { title: "No transfer jobs have been run yet", hint: "Run an export or import to see history here." };

export default function DashboardPage() {
  const navigate = useNavigate();
  return <Dashboard onChangeActiveTab={(name) => void navigate(`/${name}`)} />;
}

export function Dashboard({ onChangeActiveTab }: { onChangeActiveTab: (name: string) => void }) {
  const { currentStore, jobs } = useStore();
  const flow = useJobDownload();
  const { translationJob, setTranslationJob } = flow;
  if (!currentStore) return null;
  const recent = jobs.slice(0, 4);

  return (
    <div className="flex w-full flex-col gap-5 p-5" data-testid="dashboard-page">
      <header className="flex items-start justify-between gap-4">
        <div className="grid gap-0.5">
          <h1 className="text-xl leading-tight font-semibold tracking-tight">Dashboard</h1>
          <p className="text-muted-foreground">
            Overview of your catalog and recent transfer jobs for{" "}
            <strong className="text-foreground">{currentStore.name}</strong>.
          </p>
          {currentStore.description && (
            <p className="text-muted-foreground italic" data-testid="store-description">
              "{currentStore.description}"
            </p>
          )}
        </div>
        <div className="flex shrink-0 items-center gap-2">
          <Button variant="outline" onClick={() => onChangeActiveTab("import")}>
            <UploadIcon />
            Import
          </Button>
          <Button onClick={() => onChangeActiveTab("export")}>
            <DownloadIcon />
            New export
          </Button>
        </div>
      </header>

      <PendingImports />

      <div className="grid grid-cols-4 gap-3">
        {/* Active products only, as the caption says; a store saved before they were counted shows "—" until its refresh. */}
        <FigureCard label="Products" icon={PackageIcon} value={currentStore.activeProducts || "—"} caption="Total active items" />
        <FigureCard label="Variants" icon={LayersIcon} value={currentStore.variants || "—"} caption="Total variant count" />
        <FigureCard label="Plan" icon={TagIcon} value={currentStore.plan} caption="Shopify subscription tier" highlight />
        <FigureCard label="Currency" icon={DollarSignIcon} value={currentStore.currency} caption="Store currency code" />
      </div>

      <section className="grid gap-2.5">
        <h2 className="text-sm font-semibold">Quick actions</h2>
        <div className="grid grid-cols-2 gap-3">
          <QuickActionCard
            title="Export catalog"
            description="Build a filtered query, dry-run a preview, then export every matching product to CSV."
            button="Configure export"
            tone="primary"
            icon={DownloadIcon}
            onClick={() => onChangeActiveTab("export")}
          />
          <QuickActionCard
            title="Import changes"
            description="Upload an edited CSV. We diff it against your live catalog and push only what changed."
            button="Upload CSV"
            tone="outline"
            icon={UploadIcon}
            onClick={() => onChangeActiveTab("import")}
          />
        </div>
      </section>

      <section className="grid gap-2.5">
        <div className="flex items-center justify-between">
          <h2 className="text-sm font-semibold">Recent jobs</h2>
          <button
            type="button"
            className="inline-flex items-center text-xs font-medium text-primary hover:underline"
            onClick={() => onChangeActiveTab("history")}
          >
            View all <ChevronRightIcon className="size-3.5" />
          </button>
        </div>
        <JobsTable testId="recent-jobs" columns={RECENT_COLUMNS} empty={recent.length === 0 ? NO_JOBS : null} compact>
          {recent.map((job) => {
            const Icon = job.type === "Export" ? DownloadIcon : UploadIcon;
            return (
              <TableRow key={job.id} data-testid="recent-job">
                <TableCell>
                  <span className="inline-flex items-center gap-1.5">
                    <Icon className="size-3.5 text-muted-foreground" />
                    <span className="font-medium">{job.type}</span>
                  </span>
                </TableCell>
                <TableCell>
                  <JobTitle job={job} />
                </TableCell>
                <TableCell>
                  <JobStatusBadge status={job.status} />
                </TableCell>
                <TableCell className="tabular-nums">{job.count}</TableCell>
                <TableCell>
                  <WhenCell timestamp={job.timestamp} />
                </TableCell>
                <TableCell className="text-right">
                  <JobDownloadButton job={job} flow={flow} />
                </TableCell>
              </TableRow>
            );
          })}
        </JobsTable>
      </section>
      <TranslationDialogFor job={translationJob} onClose={() => setTranslationJob(null)} />
    </div>
  );
}
