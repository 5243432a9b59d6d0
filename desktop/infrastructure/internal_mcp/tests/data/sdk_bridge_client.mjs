// Drives the real bridge executable with the protocol library's client over standard input and
// output, and prints one JSON object with what it saw.
// Usage: node sdk_bridge_client.mjs <node_modules folder of the pinned peers> <zentova executable>
// The bridge gets this process's environment.
import path from "node:path";
import { pathToFileURL } from "node:url";

const sdk = path.join(process.argv[2], "@modelcontextprotocol", "sdk", "dist", "esm");
const load = (file) => import(pathToFileURL(path.join(sdk, file)).href);
const { Client } = await load("client/index.js");
const { StdioClientTransport } = await load("client/stdio.js");
const { McpError } = await load("types.js");

const out = { transportErrors: [], stderr: "" };
const transport = new StdioClientTransport({
  command: process.argv[3],
  args: ["--cli", "--internal-mcp-bridge"],
  env: { ...process.env },
  stderr: "pipe",
});
transport.onerror = (error) => out.transportErrors.push(String(error));
const client = new Client({ name: "bridge-test", version: "1.0.0" });

const text = (result) => result.content.filter((c) => c.type === "text").map((c) => c.text).join("\n");
const call = async (name, args) => {
  try {
    const result = await client.callTool({ name, arguments: args });
    return { isError: result.isError === true, text: text(result) };
  } catch (error) {
    return { error: error instanceof McpError ? error.code : -1, message: String(error.message) };
  }
};

try {
  await client.connect(transport);
  transport.stderr?.on("data", (chunk) => (out.stderr += chunk.toString()));
  out.server = client.getServerVersion();
  out.protocol = transport._protocolVersion ?? null;
  const listed = await client.listTools();
  out.tools = listed.tools.map((t) => t.name);
  out.allObjectSchemas = listed.tools.every((t) => t.inputSchema?.type === "object");
  out.ping = await client.ping();
  out.searchList = await call("search_zentova_tool", { mode: "list", limit: 3 });
  out.searchSearch = await call("search_zentova_tool", { mode: "search", query: "list_directory" });
  out.searchGet = await call("search_zentova_tool", { mode: "get", tool_name: "list_directory" });
  out.localCall = await call("call_zentova_tool", {
    tool_name: "list_directory",
    arguments: { path: process.env.HOME },
  });
  out.relayDirect = await call("app_state_overview", {});
  out.relayViaMeta = await call("call_zentova_tool", { tool_name: "app_state_overview" });
  out.mcpServers = await call("search_mcp_tool", {});
  out.mcpSearch = await call("search_mcp_tool", { mode: "search", server_name: "EVERYTHING", query: "echo" });
  out.mcpCall = await call("call_mcp_tool", {
    server_name: "everything",
    tool_name: "echo",
    arguments: { message: "hello bridge" },
  });
  out.unknown = await call("no_such_tool", {});

  // End the bridge the way an agent does: close its standard input, then collect its status.
  const child = transport._process;
  out.bridgePid = child.pid;
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  child.stdin.end();
  out.exit = await exited;
} catch (error) {
  out.failure = String(error?.stack ?? error);
}
await client.close().catch(() => {});
process.stdout.write(JSON.stringify(out) + "\n");
