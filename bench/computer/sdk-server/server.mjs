// A minimal stdio MCP server on the official TypeScript SDK: it answers
// "initialize", "ping" and "tools/list". The tool list is read from the JSON
// file named as the first argument (the benchmark passes the computer host's
// own catalogue, so both servers send the same bytes' worth of tools).
import fs from 'node:fs';

import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { ListToolsRequestSchema } from '@modelcontextprotocol/sdk/types.js';

const tools = process.argv[2]
  ? JSON.parse(fs.readFileSync(process.argv[2], 'utf8'))
  : [{ name: 'noop', description: 'Does nothing.', inputSchema: { type: 'object', properties: {} } }];

const server = new Server({ name: 'sdk-bench-server', version: '1' }, { capabilities: { tools: {} } });
server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
await server.connect(new StdioServerTransport());
