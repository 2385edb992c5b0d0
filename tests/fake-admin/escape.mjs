// node escape.mjs html|all < plain.jsonl > escaped.jsonl
// Rewrites JSON lines as the result files of `bulk.escapeResults` are written.
import { escapeJsonText } from './lib/escapes.mjs';

const mode = process.argv[2];
if (mode !== 'html' && mode !== 'all') {
  process.stderr.write('usage: node escape.mjs html|all < in > out\n');
  process.exit(2);
}
process.stdin.setEncoding('utf8');
for await (const piece of process.stdin) {
  if (!process.stdout.write(escapeJsonText(piece, mode))) await new Promise((r) => process.stdout.once('drain', r));
}
