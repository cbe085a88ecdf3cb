// The built computer host driven by the official MCP TypeScript SDK client
// over stdio: what a real MCP client sees of the session, the catalogue and
// a refused call.
//
// Environment: NORVALE_COMPUTER_BIN (the built host), NORVALE_TEXT_KEYS (the
// text key list, used for fixture texts when the build staged none).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { CallToolResultSchema, McpError } from '@modelcontextprotocol/sdk/types.js';
import Ajv from 'ajv';
import Ajv2020 from 'ajv/dist/2020.js';

const HOST = process.env.NORVALE_COMPUTER_BIN;
const KEY_LIST = process.env.NORVALE_TEXT_KEYS;

const UUID = '6F9619FF-8B86-D011-B42D-00C04FC964FF';
const POINT = { x: 10.5, y: 20 };

// One schema-valid argument object per tool, in catalogue order. Each must
// also pass the host's own (stricter) validation.
const EXAMPLES = [
  ['list_apps', {}],
  ['launch_app', { app_bundle_id: 'com.apple.TextEdit' }],
  ['list_windows', { app_bundle_id: 'com.apple.TextEdit' }],
  ['snapshot', { app_bundle_id: 'com.apple.TextEdit', window_id: 4294967295 }],
  ['menu_snapshot', { app_bundle_id: 'com.apple.TextEdit' }],
  ['menu_action', { menu_snapshot_id: UUID, element_id: 512, action: 'AXShowMenu' }],
  ['prepare_drag', { source_snapshot_id: UUID, target_snapshot_id: UUID, source_point: POINT,
                     target_point: { x: 0, y: 1600 }, duration_ms: 200, modifiers: ['shift', 'command'] }],
  ['execute_drag', { plan_id: UUID.toLowerCase() }],
  ['click', { snapshot_id: UUID, x: 10.5, y: 0, button: 'right', click_count: 2, modifiers: ['option'] }],
  ['hover', { snapshot_id: UUID, x: 1600, y: 1600, duration_ms: 0 }],
  ['drag', { snapshot_id: UUID, path: [POINT, POINT], duration_ms: 3000, modifiers: [] }],
  ['set_value', { snapshot_id: UUID, element_id: 160, value: '' }],
  ['select_text', { snapshot_id: UUID, element_id: 1, start: 0, end: 1000000 }],
  ['type_text', { snapshot_id: UUID, text: 'Grüße' }],
  ['press_key', { snapshot_id: UUID, key: 'enter', modifiers: ['control'] }],
  ['scroll', { snapshot_id: UUID, x: 1, y: 2, vertical: -10, horizontal: 10 }],
  ['open_file', { app_bundle_id: 'com.apple.TextEdit', path: '/tmp/notes.txt' }],
];

const DESCRIPTION_KEYS = ['toolListApps', 'toolLaunchApp', 'toolListWindows', 'toolSnapshot', 'toolMenuSnapshot',
  'toolMenuAction', 'toolPrepareDrag', 'toolExecuteDrag', 'toolClick', 'toolHover', 'toolDrag', 'toolSetValue',
  'toolSelectText', 'toolTypeText', 'toolPressKey', 'toolScroll', 'toolOpenFile'];

// The host's error text: compact, keys sorted, "/" written as "\/".
function errorText(code, message) {
  return `{"error":${JSON.stringify(code)},"message":${JSON.stringify(message).replaceAll('/', '\\/')}}`;
}

// The real texts when the build staged them beside the binary; otherwise a
// fixture in which every text names its key (with a "/" and a non-ASCII
// character to exercise the escaping).
function textFolder(scratch) {
  const staged = path.join(path.dirname(HOST), '..', 'texte');
  if (fs.existsSync(path.join(staged, 'en-GB.json'))) return staged;
  const keys = [...fs.readFileSync(KEY_LIST, 'utf8').matchAll(/X\((\w+),/g)].map((m) => m[1]);
  assert.equal(keys.length, 157);
  const texts = Object.fromEntries(keys.map((k) => [k, `${k} ä/ö`]));
  texts.integerInvalid = 'integerInvalid {name} ä/ö';
  fs.writeFileSync(path.join(scratch, 'en-GB.json'), JSON.stringify(texts));
  return scratch;
}

describe('computer host under the MCP SDK client', () => {
  let scratch;
  let texts;
  let transport;
  let child;
  let client;
  let stderr = '';
  let exited;
  let negotiated;

  before(async () => {
    assert.ok(HOST && fs.existsSync(HOST), `NORVALE_COMPUTER_BIN must name the built host (${HOST})`);
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'norvale-mcp-client-'));
    const folder = textFolder(scratch);
    texts = JSON.parse(fs.readFileSync(path.join(folder, 'en-GB.json'), 'utf8'));
    const env = { ZORVIK_TEXTE: folder, ZORVIK_VARIANTE: 'en-GB' };
    for (const name of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']) {
      if (process.env[name]) env[name] = process.env[name];
    }
    // No preferences or lease file exists, so admission refuses every call
    // that gets past argument validation.
    transport = new StdioClientTransport({
      command: HOST,
      args: ['--mcp', '--preferences', path.join(scratch, 'prefs.json'), '--lease',
        path.join(scratch, 'lease.json'), '--project-root', scratch],
      env,
      stderr: 'pipe',
    });
    transport.stderr.on('data', (chunk) => { stderr += chunk; });
    // The stdio transport has no use for the negotiated version; record it.
    transport.setProtocolVersion = (version) => { negotiated = version; };
    client = new Client({ name: 'norvale-e2e', version: '1.0.0' });
    await client.connect(transport);
    // The transport hides the child; keep it to read the exit status.
    child = transport._process;
    assert.ok(child, 'the SDK transport keeps its child process');
    exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  });

  after(async () => {
    await client?.close();
    if (child && child.exitCode === null && child.signalCode === null) process.kill(child.pid, 'SIGKILL');
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  test('initialisation negotiates the newest protocol and names the server', () => {
    assert.deepEqual(client.getServerVersion(), { name: 'norvale-mac-computer', version: '1' });
    assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
    assert.equal(client.getInstructions(), texts.serverInstructions);
    assert.equal(negotiated, '2025-11-25');
  });

  test('ping answers with an empty result', async () => {
    assert.deepEqual(await client.ping(), {});
  });

  test('tools/list: seventeen tools whose input schemas compile and agree with the host', async (t) => {
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((tool) => tool.name), EXAMPLES.map(([name]) => name));
    const draft7 = new Ajv({ strict: true, allErrors: true });
    const draft2020 = new Ajv2020({ strict: true, allErrors: true });
    for (const [i, tool] of tools.entries()) {
      const [name, example] = EXAMPLES[i];
      await t.test(name, () => {
        assert.deepEqual(Object.keys(tool).sort(), ['annotations', 'description', 'inputSchema', 'name']);
        assert.equal(tool.description, texts[DESCRIPTION_KEYS[i]]);
        assert.deepEqual(tool.annotations,
          { openWorldHint: true, readOnlyHint: name === 'list_apps' || name === 'list_windows' });
        const schema = tool.inputSchema;
        assert.equal(schema.type, 'object');
        assert.equal(schema.additionalProperties, false);
        // Strict mode refuses unknown keywords, so a misspelt constraint fails here.
        for (const ajv of [draft7, draft2020]) {
          assert.ok(ajv.validateSchema(schema), JSON.stringify(ajv.errors));
          const check = ajv.compile(schema);
          assert.ok(check(example), `${name} example: ${JSON.stringify(check.errors)}`);
          assert.equal(check({ ...example, unexpected: 1 }), false);
          for (const required of schema.required) {
            const { [required]: _, ...missing } = example;
            assert.equal(check(missing), false, `${name} without ${required}`);
          }
        }
      });
    }
  });

  test('schema-valid arguments pass validation and stop at admission', async () => {
    for (const [name, args] of EXAMPLES) {
      const result = await client.callTool({ name, arguments: args });
      assert.deepEqual(result, { content: [{ type: 'text', text: errorText('DISABLED', texts.accessDisabled) }],
        isError: true }, name);
    }
  });

  test('bad arguments come back as a failed tool result, not a protocol error', async () => {
    const cases = [
      ['snapshot', { app_bundle_id: 'com.apple.TextEdit', window_id: 0 },
        texts.integerInvalid.replaceAll('{name}', 'window_id')],
      ['click', { snapshot_id: UUID, x: 1, y: 2, unexpected: true }, texts.unknownToolArguments],
      ['open_file', { app_bundle_id: 'com.apple.TextEdit', path: '/tmp/x', project_root: '/tmp' },
        texts.unknownToolArguments],
      ['launch_app', { app_bundle_id: 'Safari' }, texts.bundleIdRequired],
      ['no_such_tool', {}, texts.unknownToolArguments],
    ];
    for (const [name, args, message] of cases) {
      const result = await client.callTool({ name, arguments: args });
      assert.deepEqual(result, { content: [{ type: 'text', text: errorText('INVALID_ARGUMENTS', message) }],
        isError: true }, name);
    }
  });

  test('a call without an arguments object is a JSON-RPC error the SDK raises', async () => {
    await assert.rejects(client.request({ method: 'tools/call', params: { name: 'list_apps' } }, CallToolResultSchema),
      (error) => error instanceof McpError && error.code === -32601);
  });

  test('closing the client ends the host with status 0', async () => {
    await client.close();
    assert.deepEqual(await exited, { code: 0, signal: null });
    assert.equal(stderr, '');
  });
});
