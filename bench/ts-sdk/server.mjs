// The reference for the whole-process benchmark: an MCP server on the
// official TypeScript SDK's stdio transport offering the same two tools as
// quillmote-mcp, with the same parameters. It does the same file work per
// call as quillmote-mcp, with Node's synchronous calls:
//
// - get_state lists the captures directory (each entry looked at with lstat,
//   entries older than a day removed), after checking that it is a private
//   directory;
// - every call appends one line to a private journal: the parent directory is
//   checked, the file opened afresh with O_APPEND|O_NOFOLLOW, its owner and
//   mode checked, the line written, the size read afterwards, the file closed.
//
// Both places come from QUILLMOTE_PEER_CAPTURES and QUILLMOTE_PEER_JOURNAL;
// without them the server does no file work and gives fixed answers.
import fs from "node:fs";
import path from "node:path";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { z } from "zod";

const CAPTURES = process.env.QUILLMOTE_PEER_CAPTURES;
const JOURNAL = process.env.QUILLMOTE_PEER_JOURNAL;
const CAPTURE_MAX_AGE_MS = 24 * 3600 * 1000;
const GROUP_OTHER_BITS = 0o077;
const uid = process.getuid();
const { O_WRONLY, O_APPEND, O_CREAT, O_NOFOLLOW, O_CLOEXEC } = fs.constants;
const JOURNAL_FLAGS = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | (O_CLOEXEC ?? 0);

function checkPrivate(status, what) {
  if (status.uid !== uid || (status.mode & GROUP_OTHER_BITS) !== 0) throw new Error(`${what} is not private`);
}

function purgeCaptures() {
  let status;
  try {
    status = fs.lstatSync(CAPTURES);
  } catch {
    return;
  }
  if (!status.isDirectory()) throw new Error("captures is not a directory");
  checkPrivate(status, CAPTURES);
  const now = Date.now();
  for (const name of fs.readdirSync(CAPTURES)) {
    const entry = path.join(CAPTURES, name);
    let entryStatus;
    try {
      entryStatus = fs.lstatSync(entry);
    } catch {
      continue;
    }
    if (!entryStatus.isDirectory() && now - entryStatus.mtimeMs > CAPTURE_MAX_AGE_MS) fs.rmSync(entry, { force: true });
  }
}

function appendJournal(record) {
  checkPrivate(fs.lstatSync(path.dirname(JOURNAL)), path.dirname(JOURNAL));
  const fd = fs.openSync(JOURNAL, JOURNAL_FLAGS, 0o600);
  try {
    checkPrivate(fs.fstatSync(fd), JOURNAL);
    fs.writeSync(fd, JSON.stringify(record) + "\n");
    return fs.fstatSync(fd).size;
  } finally {
    fs.closeSync(fd);
  }
}

function finish(tool, target_app, started, text) {
  if (JOURNAL) {
    appendJournal({
      ts: new Date().toISOString(),
      tool,
      target_app,
      status: "ok",
      duration_ms: Date.now() - started,
      output_bytes: text.length,
    });
  }
  return { content: [{ type: "text", text }], isError: false };
}

// Shaped like quillmote-mcp's get_state answer for the hub.
function hubState() {
  return JSON.stringify({
    app: "hub",
    app_version: "0.1.0",
    bridge_version: null,
    captured_at: new Date().toISOString(),
    connected: true,
    content_origin: "hub",
    screenshot: null,
    state: { modules: [] },
    warnings: [],
  });
}

const SCRIPT_RESULT = JSON.stringify({ app: "hub", status: "refused", output: "", warnings: [] });

const server = new McpServer({ name: "ts-sdk-reference", version: "1.0.0" });

server.registerTool(
  "get_state",
  {
    description: "Returns the state of one application, or of the hub itself.",
    inputSchema: { target_app: z.string() },
  },
  async ({ target_app }) => {
    const started = Date.now();
    if (CAPTURES) purgeCaptures();
    return finish("get_state", target_app, started, hubState());
  },
);

server.registerTool(
  "execute_script",
  {
    description: "Runs a script inside one application.",
    inputSchema: { target_app: z.string(), script_content: z.string() },
  },
  async ({ target_app }) => finish("execute_script", target_app, Date.now(), SCRIPT_RESULT),
);

await server.connect(new StdioServerTransport());
