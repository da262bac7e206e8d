// The reference for the whole-process benchmark: an MCP server on the
// official TypeScript SDK's stdio transport offering the same two tools as
// quillmote-mcp, with the same parameters, each giving a fixed answer. It
// measures what the SDK and Node cost, with no real tool work behind them.
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { z } from "zod";

// Shaped like quillmote-mcp's get_state answer for the hub.
const HUB_STATE = JSON.stringify({
  app: "hub",
  app_version: "0.1.0",
  bridge_version: null,
  captured_at: "2025-01-01T00:00:00.000Z",
  connected: true,
  content_origin: "hub",
  screenshot: null,
  state: { modules: [] },
  warnings: [],
});

const SCRIPT_RESULT = JSON.stringify({ app: "hub", status: "refused", output: "", warnings: [] });

const server = new McpServer({ name: "ts-sdk-reference", version: "1.0.0" });

server.registerTool(
  "get_state",
  {
    description: "Returns the state of one application, or of the hub itself.",
    inputSchema: { target_app: z.string() },
  },
  async () => ({ content: [{ type: "text", text: HUB_STATE }], isError: false }),
);

server.registerTool(
  "execute_script",
  {
    description: "Runs a script inside one application.",
    inputSchema: { target_app: z.string(), script_content: z.string() },
  },
  async () => ({ content: [{ type: "text", text: SCRIPT_RESULT }], isError: false }),
);

await server.connect(new StdioServerTransport());
