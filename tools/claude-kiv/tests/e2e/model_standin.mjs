// The model Claude Code talks to in the end-to-end tests: an HTTP server on 127.0.0.1 answering
// POST /v1/messages with a reply chosen by a trigger word in the last user text. Written for node
// because node is already here to run Claude Code itself, and its http module needs nothing else.
//
//   node model_standin.mjs <request log>   prints the port it listens on, one line, then serves
//
// Every request is logged as one JSON line {"path","body"} to the request log, so a test can see
// exactly what reached the model. Replies stream as server-sent events when the request asks for
// "stream": true and come as one JSON message otherwise (older Claude Code retries a broken stream
// without streaming). Every answer carries Content-Length.
//
// Triggers, looked for in the text blocks of the last user message of a request that offers tools
// (side requests such as title generation offer none and always get plain text):
//   [[tool]]      a Read of ./notes.txt, then, after the tool result, the closing text
//   [[badtool]]   a Read of a file that does not exist (the tool call fails)
//   [[agent]]     a subagent call (the Task tool, called Agent on newer versions)
//   [[bash]]      a Bash call (`touch e2e-touched && exit 3`): it asks permission, and fails if run
//   [[apierror]]  an API error (400 invalid_request_error, which Claude Code does not retry)
//   [[bigtool]]   as [[tool]], but the call's reply reports a context of 190000 input tokens
//                 (once per stand-in), so a small auto-compact window compacts inside the turn
//   [[parallel]]  rounds of four parallel Reads of ./notes.txt (three rounds), then the closing
//                 text
//   [[gated]]     with [[tool]] or [[parallel]]: the turn's answer number r (0 for the first)
//                 waits until the file gate-<r> exists in $E2E_GATE_DIR, so a test holds the
//                 turn at a step of its choice (the request is logged when it arrives)
// anything else gets the plain text "e2e reply: <first 40 characters of the prompt>".
// A tool call's id carries the turn's plan (kind, gating, round), so the answer to its result
// needs no state: toolu_e2e_<n>_<tool|par><g?>_<round>.
import http from 'node:http';
import fs from 'node:fs';

const logPath = process.argv[2];
// What the [[tool]] call reads: a file in the project folder, which no request names.
const notesFile = process.env.E2E_NOTES_FILE || `${process.cwd()}/notes.txt`;
const gateDir = process.env.E2E_GATE_DIR || '';
const PARALLEL_CALLS = 4;
const PARALLEL_ROUNDS = 3;
let counter = 0;
let bigUsageSent = false;

function lastUserTexts(body) {
  const messages = Array.isArray(body.messages) ? body.messages : [];
  for (let i = messages.length - 1; i >= 0; --i) {
    const m = messages[i];
    if (m.role !== 'user') continue;
    if (typeof m.content === 'string') return {texts: [m.content], toolResult: false};
    const blocks = Array.isArray(m.content) ? m.content : [];
    const result = blocks.find((b) => b.type === 'tool_result');
    return {
      texts: blocks.filter((b) => b.type === 'text').map((b) => b.text),
      toolResult: Boolean(result),
      plan: result ? planOf(result.tool_use_id) : null,
    };
  }
  return {texts: [], toolResult: false};
}

function planOf(id) {
  const m = /^toolu_e2e_\d+_(tool|par)(g?)_(\d+)$/.exec(id || '');
  return m ? {kind: m[1], gated: m[2] === 'g', round: Number(m[3])} : null;
}
const reads = (kind, gated, round) => Array.from(
    {length: kind === 'par' ? PARALLEL_CALLS : 1},
    () => ({type: 'tool_use', id: `toolu_e2e_${++counter}_${kind}${gated ? 'g' : ''}_${round}`,
            name: 'Read', input: {file_path: notesFile}}));

function toolNamed(body, names) {
  const tools = Array.isArray(body.tools) ? body.tools : [];
  return tools.map((t) => t.name).find((n) => names.includes(n));
}

// The reply as content blocks, or an error {status, type, message}; `gate` names the gate file
// the answer waits for.
function choose(body) {
  const {texts, toolResult, plan} = lastUserTexts(body);
  const all = texts.join('\n');
  const offersTools = Array.isArray(body.tools) && body.tools.length > 0;
  if (all.includes('[[apierror]]')) {
    return {error: {status: 400, type: 'invalid_request_error', message: 'e2e scripted failure'}};
  }
  if (plan) {
    const round = plan.round + 1;
    const gate = plan.gated ? `gate-${round}` : null;
    if (plan.kind === 'par' && round < PARALLEL_ROUNDS) {
      return {gate, blocks: reads('par', plan.gated, round)};
    }
    return {gate, blocks: [{type: 'text', text: 'e2e closing text after the tool'}]};
  }
  if (offersTools && !toolResult && toolNamed(body, ['Read'])) {
    const gated = all.includes('[[gated]]');
    const gate = gated ? 'gate-0' : null;
    if (all.includes('[[parallel]]')) return {gate, blocks: reads('par', gated, 0)};
    if (gated && all.includes('[[tool]]')) return {gate, blocks: reads('tool', gated, 0)};
  }
  if (offersTools && !toolResult) {
    const id = `toolu_e2e_${++counter}`;
    if (all.includes('[[badtool]]') && toolNamed(body, ['Read'])) {
      return {blocks: [{type: 'tool_use', id, name: 'Read',
                        input: {file_path: `${notesFile}.missing`}}]};
    }
    if (all.includes('[[bigtool]]') && !bigUsageSent && toolNamed(body, ['Read'])) {
      bigUsageSent = true;
      return {inputTokens: 190000,
              blocks: [{type: 'tool_use', id, name: 'Read', input: {file_path: notesFile}}]};
    }
    if (all.includes('[[tool]]') && toolNamed(body, ['Read'])) {
      return {blocks: [{type: 'tool_use', id, name: 'Read', input: {file_path: notesFile}}]};
    }
    if (all.includes('[[bash]]') && toolNamed(body, ['Bash'])) {
      return {blocks: [{type: 'tool_use', id, name: 'Bash',
                        input: {command: 'touch e2e-touched && exit 3', description: 'e2e touch'}}]};
    }
    const agentTool = toolNamed(body, ['Task', 'Agent']);
    if (all.includes('[[agent]]') && agentTool) {
      return {blocks: [{type: 'tool_use', id, name: agentTool,
                        input: {description: 'e2e helper', subagent_type: 'general-purpose',
                                prompt: 'Answer [[subwork]] with one word.'}}]};
    }
  }
  if (toolResult) return {blocks: [{type: 'text', text: 'e2e closing text after the tool'}]};
  if (all.includes('[[subwork]]')) return {blocks: [{type: 'text', text: 'e2e subagent report'}]};
  const prompt = texts.filter((t) => !t.startsWith('<system-reminder>')).join(' ').trim();
  return {blocks: [{type: 'text', text: `e2e reply: ${prompt.slice(0, 40)}`}]};
}

function message(body, blocks, inputTokens = 10) {
  const toolUse = blocks.some((b) => b.type === 'tool_use');
  return {
    id: `msg_e2e_${++counter}`, type: 'message', role: 'assistant',
    model: body.model || 'claude-e2e', content: blocks,
    stop_reason: toolUse ? 'tool_use' : 'end_turn', stop_sequence: null,
    usage: {input_tokens: inputTokens, output_tokens: 5, cache_creation_input_tokens: 0,
            cache_read_input_tokens: 0},
  };
}

function sse(msg) {
  const events = [];
  const put = (type, data) => events.push(`event: ${type}\ndata: ${JSON.stringify({type, ...data})}\n\n`);
  put('message_start', {message: {...msg, content: [], stop_reason: null,
                                   usage: {...msg.usage, output_tokens: 1}}});
  msg.content.forEach((b, index) => {
    if (b.type === 'text') {
      put('content_block_start', {index, content_block: {type: 'text', text: ''}});
      put('content_block_delta', {index, delta: {type: 'text_delta', text: b.text}});
    } else {
      put('content_block_start', {index, content_block: {...b, input: {}}});
      put('content_block_delta',
          {index, delta: {type: 'input_json_delta', partial_json: JSON.stringify(b.input)}});
    }
    put('content_block_stop', {index});
  });
  put('message_delta', {delta: {stop_reason: msg.stop_reason, stop_sequence: null},
                        usage: {output_tokens: msg.usage.output_tokens}});
  put('message_stop', {});
  return events.join('');
}

function send(res, status, type, text) {
  res.writeHead(status, {'Content-Type': type, 'Content-Length': Buffer.byteLength(text)});
  res.end(text);
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const raw = Buffer.concat(chunks).toString('utf8');
    let body = null;
    try { body = raw ? JSON.parse(raw) : {}; } catch { body = null; }
    const path = req.url.split('?')[0];
    fs.appendFileSync(logPath, JSON.stringify({path, method: req.method, body: body ?? raw}) + '\n');
    if (req.method !== 'POST' || body === null) {
      return send(res, 404, 'application/json', JSON.stringify(
          {type: 'error', error: {type: 'not_found_error', message: 'not here'}}));
    }
    if (path === '/v1/messages/count_tokens') {
      return send(res, 200, 'application/json', JSON.stringify({input_tokens: 10}));
    }
    if (path !== '/v1/messages') {
      return send(res, 404, 'application/json', JSON.stringify(
          {type: 'error', error: {type: 'not_found_error', message: 'not here'}}));
    }
    const reply = choose(body);
    if (reply.gate && gateDir) return whenGateOpen(reply.gate, () => answer(res, body, reply));
    answer(res, body, reply);
  });
});

// Polls for the gate file: the stand-in keeps serving other requests meanwhile.
function whenGateOpen(name, go) {
  const file = `${gateDir}/${name}`;
  if (fs.existsSync(file)) return go();
  const timer = setInterval(() => {
    if (!fs.existsSync(file)) return;
    clearInterval(timer);
    go();
  }, 50);
}

function answer(res, body, reply) {
  if (reply.error) {
    const {status, type, message: m} = reply.error;
    return send(res, status, 'application/json',
                JSON.stringify({type: 'error', error: {type, message: m}}));
  }
  const msg = message(body, reply.blocks, reply.inputTokens);
  if (body.stream) return send(res, 200, 'text/event-stream', sse(msg));
  return send(res, 200, 'application/json', JSON.stringify(msg));
}

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
// A held answer keeps its connection open: the stand-in ends without waiting for it.
process.on('SIGTERM', () => process.exit(0));
