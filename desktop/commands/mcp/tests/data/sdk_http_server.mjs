// A streamable-HTTP MCP server built on the protocol library, for the client tests: its tool
// sends a log and a progress notification on the request's stream before its answer, and,
// like servers that wait for the handshake to finish, it refuses every request that comes
// before "notifications/initialized". Prints its port on the first line of standard output.
// Usage: node sdk_http_server.mjs <node_modules folder of the pinned peers>
import http from "node:http";
import { randomUUID } from "node:crypto";
import path from "node:path";
import { pathToFileURL } from "node:url";

const sdk = path.join(process.argv[2], "@modelcontextprotocol", "sdk", "dist", "esm", "server");
const { McpServer } = await import(pathToFileURL(path.join(sdk, "mcp.js")).href);
const { StreamableHTTPServerTransport } = await import(
  pathToFileURL(path.join(sdk, "streamableHttp.js")).href);

const server = new McpServer(
  { name: "sdk-fixture", version: "1.0.0" },
  { capabilities: { logging: {} } },
);
server.registerTool("work", { description: "answers after two notifications" }, async (extra) => {
  await extra.sendNotification({
    method: "notifications/message",
    params: { level: "info", data: "working" },
  });
  await extra.sendNotification({
    method: "notifications/progress",
    params: { progressToken: "unasked", progress: 1, total: 2 },
  });
  return { content: [{ type: "text", text: "done after notifications" }] };
});

const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: () => randomUUID() });
await server.connect(transport);

let initialized = false;
const listener = http.createServer((req, res) => {
  let body = "";
  req.on("data", (chunk) => (body += chunk));
  req.on("end", () => {
    const message = body ? JSON.parse(body) : undefined;
    if (message && message.method === "notifications/initialized") initialized = true;
    if (message && message.id !== undefined && message.method !== "initialize" && !initialized) {
      res.writeHead(400, { "content-type": "application/json" });
      res.end(JSON.stringify({
        jsonrpc: "2.0",
        id: message.id,
        error: { code: -32602, message: "Received request before initialization was complete" },
      }));
      return;
    }
    transport.handleRequest(req, res, message);
  });
});
listener.listen(0, "127.0.0.1", () => {
  process.stdout.write(`${listener.address().port}\n`);
});
