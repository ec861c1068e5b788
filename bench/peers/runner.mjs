// The node side of a benchmark peer (bench/support/NodePeer.h). A peer script calls
// serve() with its handlers; the benchmark then sends one JSON request per line on stdin,
// {"op": name, ...}, and reads one JSON line back per request: {"seconds", "result"} with the
// handler's own time on node's high-resolution clock, or {"error"}. Node's start-up and
// anything a handler does before "ready" is printed stay outside every timing, so a peer
// reads its input in a request of its own ("load") whose time the benchmark ignores.
import { createInterface } from 'node:readline';

export async function serve(handlers) {
  const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
  process.stdout.write(JSON.stringify({ ready: true }) + '\n');
  for await (const line of lines) {
    if (!line.trim()) continue;
    let reply;
    try {
      const request = JSON.parse(line);
      const handler = handlers[request.op];
      if (typeof handler !== 'function') throw new Error(`no handler for "${request.op}"`);
      const start = process.hrtime.bigint();
      const result = await handler(request);
      const seconds = Number(process.hrtime.bigint() - start) / 1e9;
      reply = { seconds, result: result ?? null };
    } catch (e) {
      reply = { error: String((e && e.stack) || e) };
    }
    process.stdout.write(JSON.stringify(reply) + '\n');
  }
}
