// Settings: the accent colour and the layout density.
import { Page } from "../layout/Page";
import { Button, Card, CardContent, SegmentedControl, Separator } from "../components/ui";
import { useStore, type Density } from "../stores";
import { accents } from "../theme/accents";

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section className="grid gap-3 sm:grid-cols-[14rem_1fr] sm:items-center">
      <h2 className="font-semibold">{title}</h2>
      <div>{children}</div>
    </section>
  );
}

export function SettingsPage() {
  const { accent, density, updateAccent, updateDensity } = useStore();
  return (
    <Page title="Settings" description="Configure user interface preferences and appearance." className="max-w-3xl">
      <Card>
        <CardContent className="grid gap-5">
          <Section title="Theme Accent Color">
            <div className="flex flex-wrap gap-2" role="group" aria-label="Theme Accent Color">
              {accents.map((a) => (
                <Button
                  key={a.id}
                  data-testid={`accent-${a.id}`}
                  aria-pressed={accent === a.id}
                  variant={accent === a.id ? "default" : "outline"}
                  onClick={() => void updateAccent(a.id)}
                >
                  <span
                    // On the filled button the swatch can match the fill: a light ring keeps it visible.
                    className={`size-3 rounded-full ring-inset ${accent === a.id ? "ring-2 ring-primary-foreground/70" : "ring-1 ring-black/10"}`}
                    style={{ background: a.swatch }}
                  />
                  {a.label}
                </Button>
              ))}
            </div>
          </Section>
          <Separator />
          <Section title="UI Layout Density">
            <SegmentedControl<Density>
              label="UI Layout Density"
              className="w-64"
              value={density}
              onChange={(d) => void updateDensity(d)}
              options={[
                { value: "compact", label: "Compact" },
                { value: "comfortable", label: "Comfortable" },
              ]}
            />
          </Section>
        </CardContent>
      </Card>
    </Page>
  );
}
