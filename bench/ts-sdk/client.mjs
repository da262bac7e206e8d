// Drives `quillmote-mcp serve` with the official TypeScript SDK's stdio
// client: connects (initialize handshake), lists the tools and calls
// get_state on the hub, printing what the server answered.
//
//   node client.mjs [path/to/quillmote-mcp]
//
// The server reads HOME and XDG_RUNTIME_DIR from this process's environment;
// run `quillmote-mcp init` with the same HOME first.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const command = process.argv[2] ?? process.env.QUILLMOTE_MCP ?? "quillmote-mcp";

function environment() {
  const env = {};
  for (const name of ["HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "PATH"]) {
    if (process.env[name] !== undefined) env[name] = process.env[name];
  }
  return env;
}

async function main() {
  const transport = new StdioClientTransport({ command, args: ["serve"], env: environment(), stderr: "inherit" });
  const client = new Client({ name: "quillmote-ts-sdk-client", version: "1.0.0" });
  await client.connect(transport);

  const server = client.getServerVersion();
  console.log(`server: ${server?.name} ${server?.version}`);
  console.log(`protocol capabilities: ${JSON.stringify(client.getServerCapabilities())}`);

  const { tools } = await client.listTools();
  for (const tool of tools) {
    const required = tool.inputSchema?.required ?? [];
    console.log(`tool: ${tool.name} (required: ${required.join(", ") || "none"})`);
  }

  const result = await client.callTool({ name: "get_state", arguments: { target_app: "hub" } });
  console.log(`get_state hub: isError=${result.isError}`);
  for (const item of result.content) {
    console.log(item.type === "text" ? JSON.stringify(JSON.parse(item.text), null, 2) : JSON.stringify(item));
  }

  await client.close();
  if (result.isError) process.exitCode = 1;
}

main().catch((error) => {
  console.error(`error: ${error?.message ?? error}`);
  process.exitCode = 1;
});
