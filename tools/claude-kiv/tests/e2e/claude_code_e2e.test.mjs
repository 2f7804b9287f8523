// The hook handlers against the real Claude Code CLI, per pinned version: real payloads, real
// transcripts and the real order of events, with a scripted model and the stand-in core.
//   CLAUDE_KIV=<built claude-kiv> STANDIN_DIR=<folder of the stand-in kiv> node --test <this file>
import {describe, test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {World, Translate, EVENTS, versions, series, claudeBin, waitFor, eventLine, directiveFrame}
  from './world.mjs';

const P = 'api --adapter claude-kiv';
const POLLED = 'e2e polled frame 5521';
const PARKED = 'e2e parked body 7431';
const BRIEF = 'e2e core text for tavo';
const MID_TURN = 'e2e mid-turn body 6607';
const NEXT_PROMPT = 'e2e next prompt 3391';
const KIV_RULES = [
  {tool: 'kiv', args: ['api', '--adapter', 'claude-kiv', 'poll'],
   stdout: `<EVENT type="msg" from="kit">${POLLED}</EVENT>`},
  {tool: 'kiv', args: ['api', '--adapter', 'claude-kiv', 'worker-start'], stdout: 'tavo-w1\n'},
  {tool: 'kiv', args: ['api', '--adapter', 'claude-kiv', 'io-events'], stdout: '{"events":[]}'},
  {tool: 'kiv', args: ['adapter', 'get-string'], stdout: 'e2e core text for {id}'},
];

const text = (value) => JSON.stringify(value);
// The request of the main turn: the first that carries the prompt (2.0.x sends its warm-up
// subagents' requests first).
function turnRequest(w, prompt) {
  return w.turnRequests().find((r) => text(r.body.messages).includes(text(prompt).slice(1, -1)));
}
// The messages of a request that come after its first tool result: where context handed over
// before that tool call must show up.
function afterToolResult(request) {
  const ms = request.body.messages;
  const i = ms.findIndex((m) => Array.isArray(m.content) &&
                                m.content.some((b) => b.type === 'tool_result'));
  return i < 0 ? null : ms.slice(i);
}

async function world(version) {
  return new World(version, {kivRules: KIV_RULES}).start();
}

// One `claude -p` run in a world of its own, then `check` over what it left.
async function onePrompt(version, prompt, check) {
  const w = await world(version);
  try {
    const run = w.claudeP(prompt);
    await check({w, run, sid: w.boundSessions()[0]});
  } finally {
    w.stop();
  }
}

// Under CTest the pinned versions are installed on first use (a second run finds them cached).
if (process.env.CLAUDE_KIV_E2E_DEPS && versions().some((v) => !fs.existsSync(claudeBin(v)))) {
  spawnSync('bash', [process.env.CLAUDE_KIV_E2E_DEPS, 'claude-code'], {stdio: 'inherit'});
}

for (const version of versions()) {
  const s = series(version);
  const knows = (e) => EVENTS[s].includes(e);

  describe(`Claude Code ${version}`, {skip: !fs.existsSync(claudeBin(version)) &&
                                              `${claudeBin(version)} is not installed`}, () => {
    describe('a delivered message stub as the prompt', () => {
      let w, run, sid, stub;
      before(async () => {
        w = await world(version);
        // The core delivers a message: translate parks it and types only its stub.
        const t = new Translate(w);
        const keys = await t.feed(eventLine(`<EVENT type="msg" from="brenn">${PARKED}</EVENT>`));
        t.close();
        stub = keys.find((k) => k.text !== undefined).text;
        assert.equal(w.parkFiles().length, 1);
        run = w.claudeP(stub);
        sid = w.boundSessions()[0];
      });
      after(() => w.stop());

      test('SessionStart binds the endpoint and the brief reaches the model', () => {
        assert.equal(run.status, 0, run.stderr);
        assert.ok(sid, `no bind call: ${w.kivLines().join('\n')}`);
        const lines = w.kivLines();
        const bind = lines.indexOf(`${P} bind tavo --set-session-id ${sid}`);
        assert.ok(bind >= 0, lines.join('\n'));
        assert.ok(lines.indexOf(`${P} state idle tavo --session-id ${sid}`) > bind);
        const first = turnRequest(w, stub);
        assert.ok(first, 'no request carries the prompt');
        assert.ok(text(first.body).includes('active-perch id=\\"tavo\\"'), 'no brief');
        assert.ok(text(first.body).includes(BRIEF));
      });

      test('the parked message reaches the model and the park is empty afterwards', () => {
        assert.match(stub, /^<msg from="brenn"\/>$/);
        assert.ok(text(turnRequest(w, stub).body).includes(PARKED), 'parked body not in request');
        assert.deepEqual(w.parkFiles(), []);
      });

      test('Stop marks the endpoint idle with the turn text', () => {
        const reply = run.stdout.trim();
        assert.match(reply, /^e2e reply: /);
        const idle = w.kivCalls().filter((c) => c.argv.join(' ') ===
                                                `${P} state idle tavo --session-id ${sid} --payload-stdin`);
        assert.equal(idle.length, 1, w.kivLines().join('\n'));
        assert.equal(idle[0].stdin, reply);
      });

      test('digest and history read the real transcript', () => {
        const file = w.transcript(sid);
        assert.ok(file, 'no transcript');
        const history = w.claudeKiv(['history', '--session', sid, '--config-dir', w.config]);
        assert.equal(history.status, 0, history.stderr);
        assert.equal(history.stdout, fs.readFileSync(file, 'utf8'));
        const digest = w.claudeKiv(['digest', '--session', sid, '--config-dir', w.config]);
        assert.equal(digest.status, 0, digest.stderr);
        const records = digest.stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l));
        const inputs = records.filter((r) => r.role === 'input').map((r) => r.text).join('\n');
        // 2.0.x writes no hook context into a -p transcript, so there the stub stays the input.
        if (s === '2.0') assert.equal(inputs, stub);
        else assert.ok(inputs.includes(PARKED), `the delivered message is not an input: ${digest.stdout}`);
        assert.ok(records.some((r) => r.role === 'agent' && r.text === run.stdout.trim()),
                  digest.stdout);
      });

      test('events the hook does not handle stay quiet', () => {
        assert.doesNotMatch(w.trace(), /unknown|error:/i);
      });
    });

    test('a tool call: PreToolUse marks the endpoint busy and its context reaches the request',
         () => onePrompt(version, '[[tool]] read the notes', ({w, run, sid}) => {
      assert.equal(run.status, 0, run.stderr);
      assert.match(run.stdout, /e2e closing text after the tool/);
      const lines = w.kivLines();
      const prompt = lines.indexOf(`${P} state busy tavo --session-id ${sid} --payload-stdin`);
      const busy = lines.indexOf(`${P} state busy tavo --session-id ${sid}`, prompt + 1);
      assert.ok(busy > prompt, `no PreToolUse busy mark: ${lines.join('\n')}`);
      // Only 2.1.x hands a PreToolUse hook's additionalContext to the model.
      if (s !== '2.1') return;
      const later = w.turnRequests().map(afterToolResult).find(Boolean);
      assert.ok(later, 'no request after the tool result');
      assert.ok(text(later).includes(POLLED), `PreToolUse context missing: ${text(later)}`);
    }));

    // A message parked in the middle of a turn (the stand-in core parks it when the prompt's hook
    // polls, after that hook's drain): 2.1.x takes it at the tool call; 2.0.x and 1.0.x drop
    // PreToolUse context, so there it must stay parked until the next prompt.
    test('a message parked mid-turn reaches the model', async () => {
      const w = await world(version);
      try {
        const park = path.join(w.home, '.kiv-claude', 'msgpark', 'tavo', '1700000000001-000000.park');
        const rules = [{tool: 'kiv', args: ['api', '--adapter', 'claude-kiv', 'poll'], stdout: '',
                        files: {[park]: `<EVENT type="msg" from="brenn">${MID_TURN}</EVENT>`}},
                       ...KIV_RULES];
        fs.writeFileSync(path.join(w.root, 'kiv-script.json'), JSON.stringify({rules}));
        const run = w.claudeP('[[tool]] read the notes');
        assert.equal(run.status, 0, run.stderr);
        if (s === '2.1') {
          const later = w.turnRequests().map(afterToolResult).find(Boolean);
          assert.ok(text(later).includes(MID_TURN), `not handed over at the tool call: ${text(later)}`);
          return;
        }
        assert.ok(!text(w.requests()).includes(MID_TURN));
        assert.deepEqual(w.parkFiles(), [path.basename(park)]);
        // The endpoint's next prompt, in a run of its own (1.0.x binds a `--continue` run to a new
        // session id that its prompt's payload does not carry).
        const next = w.claudeP(NEXT_PROMPT);
        assert.equal(next.status, 0, next.stderr);
        const request = turnRequest(w, NEXT_PROMPT);
        assert.ok(request, 'no request carries the next prompt');
        assert.ok(text(request.body).includes(MID_TURN), 'the parked message missed the next prompt');
      } finally {
        w.stop();
      }
    });

    // 2.0.x sends no PostToolUseFailure for a call its input check refuses (a Read of a file
    // that does not exist), which is the failing call the model stand-in makes.
    test('a failing tool call: PostToolUseFailure is logged and heals nothing',
         {skip: s !== '2.1' && 'no PostToolUseFailure for this call'},
         () => onePrompt(version, '[[badtool]] read a missing file', ({w, run}) => {
      assert.equal(run.status, 0, run.stderr);
      assert.match(w.trace(), /POST_TOOL_USE_FAILURE is_interrupt=false sid_in_payload=true/);
    }));

    test('a subagent: SubagentStart and SubagentStop start and stop its worker',
         {skip: !knows('SubagentStart') && 'this version has no SubagentStart'},
         () => onePrompt(version, '[[agent]] delegate it', ({w, run, sid}) => {
      assert.equal(run.status, 0, run.stderr);
      const starts = w.kivCalls().map((c) => c.argv).filter(
          (a) => a[3] === 'worker-start' && a.includes('general-purpose'));
      assert.equal(starts.length, 1, w.kivLines().join('\n'));
      const a = starts[0];
      assert.deepEqual(a.slice(0, 6), [...P.split(' '), 'worker-start', 'tavo', '--session-id']);
      assert.equal(a[6], sid);
      const agent = a[a.indexOf('--agent-id') + 1];
      assert.ok(w.kivLines().includes(`${P} worker-stop tavo-w1 --session-id ${sid}`));
      // The map file was written at the start and deleted by the stop.
      const map = path.join(w.home, '.kiv-claude', 'state', 'worker', `${agent}.wid`);
      assert.equal(fs.existsSync(map), false);
    }));

    // The interactive program: in -p mode Claude Code ends the StopFailure hook's process group
    // within some 35 ms, so its heal is only seen here. translate's keystrokes drive the 2.1.x
    // input box only: 2.0.x types ctrl+s (the draft stash) into the prompt as a control
    // character, so `/clear` goes to the model as a prompt, and 1.0.x takes the enter as the
    // choice in its command menu and waits for another; neither has StopFailure.
    describe('the interactive program',
             {skip: s !== '2.1' && "translate's keystrokes do not drive this version's input box"},
             () => {
      let w, first;
      before(async () => {
        w = await world(version);
        w.startInteractive();
        first = await waitFor('the startup bind', () => w.boundSessions()[0], 60000);
        await waitFor('the input box', () => /^[❯>](\s|$)/m.test(w.pane()), 30000);
      });
      after(() => w.stop());

      test("a failing API call gives StopFailure's heal", async () => {
        await w.typeKeystrokes([{text: '[[apierror]] please'}, {delay_ms: 100}, {key: 'enter'}]);
        await waitFor('the StopFailure heal', () => w.trace().includes('RECEIVE_HEAL (StopFailure)'),
                      30000);
        assert.match(w.trace(), /STOP_FAILURE error_type="unknown" sid_in_payload=true/);
        const idle = `${P} state idle tavo --session-id ${first}`;
        await waitFor('the heal idle mark', () => {
          const lines = w.kivLines();
          return lines.lastIndexOf(idle) >
                 lines.indexOf(`${P} state busy tavo --session-id ${first} --payload-stdin`);
        }, 10000);
      });

      test('/clear: SessionStart(clear) rotates the endpoint and the wake fires', async () => {
        const t = new Translate(w);
        try {
          // The agent armed the boundary: its self-send comes back through translate as /clear.
          await w.typeKeystrokes(await t.feed(eventLine(directiveFrame({wake_arm: 'v1'}))));
          const second = await waitFor('the boundary rotation', () => w.boundSessions()[1], 60000);
          assert.notEqual(second, first);
          const fire = `send --from tavo tavo --json-payload {"wake_fire":"v1"} --force-native`;
          await waitFor('the wake fire', () => w.kivLines().includes(fire), 30000);
          const lines = w.kivLines();
          const boundary = lines.indexOf(
              `${P} boundary clear tavo --to-session-id ${second} --session-id ${first}`);
          assert.ok(boundary >= 0, lines.join('\n'));
          assert.ok(lines.includes(`${P} session-end tavo --session-id ${first}`), lines.join('\n'));
          assert.ok(lines.indexOf(`${P} state idle tavo --session-id ${second}`) > boundary);
          assert.ok(lines.indexOf(fire) > boundary);
          // The core hands the wake fire back: translate types the wake stub, whose prompt gets
          // the wake directive.
          await w.typeKeystrokes(await t.feed(eventLine(directiveFrame({wake_fire: 'v1'}))));
          await waitFor('the wake directive in a request', () => w.turnRequests().some(
              (r) => text(r.body).includes('Proceed with next steps')), 60000);
        } finally {
          t.close();
        }
      });
    });

    // Claude Code hands what SessionStart exports to the Bash tool only, never to later hooks:
    // the prompt of a session without an endpoint must still not look activated mid-flight.
    test('a session without an endpoint is seeded once and never told it started late',
         async () => {
      const w = await world(version);
      try {
        const run = w.claudeP('e2e plain question', [], {KIV_ENDPOINT_ID: ''});
        assert.equal(run.status, 0, run.stderr);
        const seeds = w.kivLines().filter((l) => l.startsWith('api seed '));
        assert.equal(seeds.length, 1, w.kivLines().join('\n'));
        const all = text(w.requests());
        assert.ok(all.includes('e2e plain question'), 'the prompt never reached the model');
        assert.ok(!all.includes('zaru_late_activation'), 'a late-activation block reached the model');
        assert.doesNotMatch(w.trace(), /LATE_ACTIVATION/);
      } finally {
        w.stop();
      }
    });

    // 2.1.x writes a compaction's transcript record only after SessionStart(compact): the trigger
    // comes from PreCompact. An automatic compaction inside a turn leaves the endpoint busy.
    test('an auto compaction inside a turn leaves the endpoint busy',
         {skip: s !== '2.1' && 'the compaction trigger reaches the hook through PreCompact on 2.1.x'},
         async () => {
      const w = await world(version);
      try {
        // A turn of history first: a session of one prompt has nothing to compact.
        assert.equal(w.claudeP('e2e first turn').status, 0);
        const run = w.claudeP('[[bigtool]] read the notes', ['--continue'],
                              {CLAUDE_CODE_AUTO_COMPACT_WINDOW: '200000'});
        assert.equal(run.status, 0, run.stderr);
        const lines = w.kivLines();
        const compacted = lines.findIndex((l) => l.startsWith(`${P} boundary compact tavo `));
        assert.ok(compacted >= 0, `no compaction: ${lines.join('\n')}`);
        assert.match(w.trace(), /compact\(tavo\) trigger=auto/);
        const sid = lines[compacted].split(' ')[lines[compacted].split(' ').indexOf('--to-session-id') + 1];
        // Only the turn's own Stop marks it idle, with the turn's text.
        assert.deepEqual(lines.slice(compacted).filter((l) => l.includes(' state idle ')),
                         [`${P} state idle tavo --session-id ${sid} --payload-stdin`]);
      } finally {
        w.stop();
      }
    });

    describe('a /clear whose rotation the core refuses',
             {skip: s !== '2.1' && "translate's keystrokes do not drive this version's input box"},
             () => {
      const REFUSE = {tool: 'kiv', args: ['api', '--adapter', 'claude-kiv', 'boundary'],
                      stderr: 'e2e core refuses the rotation\n', exit: 3};
      let w;
      before(async () => {
        w = new World(version, {kivRules: [REFUSE, ...KIV_RULES]});
        await w.start();
        w.startInteractive();
        await waitFor('the startup bind', () => w.boundSessions()[0], 60000);
        await waitFor('the input box', () => /^[❯>](\s|$)/m.test(w.pane()), 30000);
      });
      after(() => w.stop());

      test('is retried by the next prompt, whose delivery then drains, and the wake follows',
           async () => {
        const t = new Translate(w);
        try {
          const first = w.boundSessions()[0];
          await w.typeKeystrokes(await t.feed(eventLine(directiveFrame({wake_arm: 'v1'}))));
          await waitFor('the refused rotation', () => w.trace().includes('rotation FAILED'), 60000);
          // SessionStart is over once it has fetched the last text of its brief.
          await waitFor('the end of SessionStart(clear)', () => {
            const lines = w.kivLines();
            const refused = lines.findIndex((l) => l.startsWith(`${P} boundary clear `));
            return lines.slice(refused).some((l) => l.endsWith(' briefs.endpoint-list'));
          }, 30000);
          const second = w.boundSessions()[1];
          assert.notEqual(second, first);
          const fire = `send --from tavo tavo --json-payload {"wake_fire":"v1"} --force-native`;
          assert.ok(!w.kivLines().includes(fire), 'the wake fired into an unregistered session');
          // The core takes rotations again; a message arrives for the new session.
          fs.writeFileSync(path.join(w.root, 'kiv-script.json'), JSON.stringify({rules: KIV_RULES}));
          const body = 'e2e parked after the refused clear 6620';
          await w.typeKeystrokes(
              await t.feed(eventLine(`<EVENT type="msg" from="brenn">${body}</EVENT>`)));
          await waitFor('the parked body in a request',
                        () => w.turnRequests().some((r) => text(r.body).includes(body)), 60000);
          const lines = w.kivLines();
          const rotation = `${P} boundary clear tavo --to-session-id ${second} --session-id ${first}`;
          assert.ok(lines.indexOf(rotation) < lines.lastIndexOf(rotation), lines.join('\n'));
          assert.ok(lines.indexOf(fire) > lines.lastIndexOf(rotation), lines.join('\n'));
          assert.deepEqual(w.parkFiles(), []);
        } finally {
          t.close();
        }
      });
    });
  });
}
