// One whole MCP session with the official TypeScript client 2.x against a
// stdio server, as a process-level test drives it:
//
//   node session.mjs '<plan as JSON>'
//
// The plan: {"mode": "legacy" | "auto" | "<version to pin>",
//            "server": {"command": ..., "args": [...], "env": {...}},
//            "execute": {"target_app": ..., "script_content": ...} (optional)}
// The server is started as a client starts one from its configuration: the
// SDK's default environment plus the given `env`.
//
// The session: connect, tools/list, get_state "hub", the optional
// execute_script, a call that must fail with -32602, close. What the client
// saw is printed as one JSON object on standard output; a step that throws
// ends the script with status 1 and the error on standard error.
import { Client } from "@modelcontextprotocol/client";
import { StdioClientTransport } from "@modelcontextprotocol/client/stdio";

function versionNegotiation(mode) {
  if (mode === "legacy" || mode === "auto") return { mode };
  return { mode: { pin: mode } };
}

// The tool's answer: the JSON text of its single content item.
function toolAnswer(result) {
  if (result.isError !== false || result.content.length !== 1 || result.content[0].type !== "text") {
    throw new Error(`unexpected tool result: ${JSON.stringify(result)}`);
  }
  return JSON.parse(result.content[0].text);
}

async function failedCall(client) {
  try {
    const result = await client.callTool({ name: "get_state", arguments: { target_app: "hub", extra: 1 } });
    return { answered: result };
  } catch (error) {
    return { code: error?.code, message: error?.message };
  }
}

async function main() {
  const plan = JSON.parse(process.argv[2]);
  const transport = new StdioClientTransport({ ...plan.server, stderr: "pipe" });
  let stderr = "";
  transport.stderr?.on("data", (chunk) => { stderr += chunk; });
  const client = new Client({ name: "quillmote-e2e", version: "1.0.0" },
                            { versionNegotiation: versionNegotiation(plan.mode) });
  try {
    await client.connect(transport);
  } catch (error) {
    await transport.close().catch(() => {});
    throw new Error(`connect failed: ${error?.message ?? error}; server said: ${stderr}`);
  }

  // A step that throws still closes the session, so the server ends.
  try {
    const seen = {
      negotiatedVersion: client.getNegotiatedProtocolVersion(),
      era: client.getProtocolEra(),
      server: client.getServerVersion(),
      instructions: client.getInstructions(),
    };
    seen.tools = (await client.listTools()).tools;
    seen.hub = toolAnswer(await client.callTool({ name: "get_state", arguments: { target_app: "hub" } }));
    if (plan.execute) {
      seen.execute = toolAnswer(await client.callTool({ name: "execute_script", arguments: plan.execute }));
    }
    seen.badCall = await failedCall(client);
    console.log(JSON.stringify(seen));
  } finally {
    await client.close();
  }
}

main().catch((error) => {
  console.error(`error: ${error?.stack ?? error}`);
  process.exitCode = 1;
});
