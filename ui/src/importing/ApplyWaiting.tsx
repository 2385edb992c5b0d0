// What Apply waits for while it is held back by a store lookup still on its
// way, said beside the button.
export interface ApplyAwaits {
  labels?: boolean;
  definitions?: boolean;
}

export function waitingText({ labels, definitions }: ApplyAwaits): string | null {
  if (labels) return "Waiting for the store's metaobject labels…";
  if (definitions) return "Waiting for the store's metafield definitions…";
  return null;
}

export function ApplyWaiting(props: ApplyAwaits) {
  const text = waitingText(props);
  if (text === null) return null;
  return (
    <span data-testid="apply-waiting" className="text-xs text-muted-foreground">
      {text}
    </span>
  );
}
