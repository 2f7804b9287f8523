// A second SessionStart hook of the end-to-end worlds that capture what each host hands its
// hooks: one line per start with the payload's member names and the names of the hook's
// environment (no values), and whether CLAUDE_CODE_SESSION_ID names the payload's own session.
//   node capture_start.mjs <file the lines are appended to>
import fs from 'node:fs';

const payload = JSON.parse(fs.readFileSync(0, 'utf8'));
const own = process.env.CLAUDE_CODE_SESSION_ID;
fs.appendFileSync(process.argv[2], JSON.stringify({
  source: payload.source,
  members: Object.keys(payload).sort(),
  env: Object.keys(process.env).sort(),
  sessionVar: own === undefined ? 'absent' : own === payload.session_id ? 'own' : 'other',
}) + '\n');
