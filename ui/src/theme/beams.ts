// The deterministic parameters of the loading screen's beams.

export function beamHash(x: number): number {
  const v = Math.sin(x * 127.1 + 311.7) * 43758.5453;
  return v - Math.floor(v);
}

const lerp = (a: number, b: number, f: number) => a + (b - a) * f;

export interface BeamParams {
  index: number;
  fast: boolean;
  duration: number; // seconds
  delay: number; // seconds
  length: number; // px
  width: number; // px
  opacity: number;
}

export const COLUMN_COUNT = 64;

export function beamParams(i: number): BeamParams {
  const fast = beamHash(i + 91) < 0.3;
  return {
    index: i,
    fast,
    duration: fast ? lerp(1.2, 3.2, beamHash(i)) : lerp(6, 14, beamHash(i)),
    delay: lerp(0, 9, beamHash(i + 13)),
    length: Math.floor(lerp(24, 84, beamHash(i + 29)) + 0.5),
    width: Math.floor(lerp(3, 7, beamHash(i + 53)) + 0.5),
    opacity: fast ? lerp(0.8, 1, beamHash(i + 71)) : lerp(0.35, 0.9, beamHash(i + 71)),
  };
}

// Column t carries the beam with index t + 1 when the hash of t + 7 is below 0.3.
export function beamColumns(count = COLUMN_COUNT): (BeamParams | null)[] {
  return Array.from({ length: count }, (_, t) => (beamHash(t + 7) < 0.3 ? beamParams(t + 1) : null));
}

// The custom properties of one beam.
export function beamStyle(b: BeamParams): Record<string, string> {
  return {
    "--duration": `${b.duration.toFixed(2)}s`,
    "--delay": `${b.delay.toFixed(2)}s`,
    "--length": `${b.length}px`,
    "--opacity": b.opacity.toFixed(2),
    width: `${b.width}px`,
  };
}
