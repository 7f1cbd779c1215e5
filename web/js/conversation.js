// The assistant's conversation: the turns so far, which of them go along with the next
// question (the newest ones, up to a bound the page shows), and the chat-completion
// request built from them.

// Earlier turns sent with a question: at most this many characters of questions and
// answers together, newest first, whole turns only.
export const CONTEXT_CHARS = 6000;

const SYSTEM_PROMPT = '你是一位室内设计助手。请用简体中文简洁地回答，给出具体可行的布置建议。';
const DESIGN_NOTE = '用户当前的房间设计（JSON）。长度单位为米；原点在房间中心，x 向东、z 向南；'
  + 'x、z 是家具中心的位置，rotation 为从上往下看的顺时针角度；width 沿家具自身的左右方向，depth 沿前后方向。'
  + 'fromCorner 是门窗靠近墙角的一边到该墙角的距离，sill 是离地高度。overlaps 列出互相重叠的家具，blockingDoors 列出挡住开门的家具：\n';

// How many of the turns (the newest ones) go along with the next question.
export function turnsToSend(turns, limit = CONTEXT_CHARS) {
  let total = 0;
  let count = 0;
  for (let i = turns.length - 1; i >= 0; i--) {
    total += turns[i].question.length + turns[i].answer.length;
    if (total > limit) break;
    count++;
  }
  return count;
}

// The OpenAI-style request body: instructions, the design when given (an object, sent as
// JSON), the newest earlier turns that fit the bound, then the question.
export function buildRequest({ model, question, turns = [], design = null, limit = CONTEXT_CHARS }) {
  const messages = [{ role: 'system', content: SYSTEM_PROMPT }];
  if (design !== null) {
    messages.push({ role: 'system', content: DESIGN_NOTE + JSON.stringify(design) });
  }
  const sent = turnsToSend(turns, limit);
  for (const turn of turns.slice(turns.length - sent)) {
    messages.push({ role: 'user', content: turn.question }, { role: 'assistant', content: turn.answer });
  }
  messages.push({ role: 'user', content: question });
  return JSON.stringify({ model, messages, stream: false });
}

// The answer text of a chat-completion response. Anything else that came with success (a
// proxy's HTML page, an error object) is no answer: it fails with the status and the first
// line of what came, `who` naming the service as its other errors do.
export function answerText(responseText, who = '服务') {
  let content;
  try {
    content = JSON.parse(responseText)?.choices?.[0]?.message?.content;
  } catch {
    // not JSON
  }
  if (typeof content === 'string') return content;
  const firstLine = responseText.split('\n').map((line) => line.trim()).find((line) => line !== '') ?? '（空）';
  const shown = [...firstLine].length > FIRST_LINE_CHARS ? `${[...firstLine].slice(0, FIRST_LINE_CHARS).join('')}…` : firstLine;
  throw new Error(`${who}返回的不是对话回答（状态 200）：${shown}`);
}

const FIRST_LINE_CHARS = 120;
export const WAITING = '正在等待回答……';
export const STOPPED = '已停止等待；之后到达的回答不会显示。';
const messageOf = (error) => (error instanceof Error ? error.message : String(error));

// The questions asked, each with its answer or what went wrong. Only answered ones are
// part of the conversation that goes along with later questions: a question stopped or
// failed is shown, but the model never hears of it, nor of a reply that comes after 停止.
export class Chat {
  constructor() {
    this.entries = [];
    this.pending = null;
  }

  get answered() {
    return this.entries.filter((entry) => entry.state === 'answered');
  }

  // Asks one question: bodyFor(turns) builds the request from the answered turns so far,
  // send(body) resolves with the reply text. Resolves with the entry once the exchange has
  // ended, or was stopped; null while another is under way.
  async ask(question, bodyFor, send, who) {
    if (this.pending) return null;
    const body = bodyFor(this.answered);
    const entry = { question, answer: WAITING, state: 'pending' };
    this.entries.push(entry);
    this.pending = entry;
    let outcome;
    try {
      outcome = { answer: answerText(await send(body), who), state: 'answered' };
    } catch (error) {
      outcome = { answer: messageOf(error), state: 'failed' };
    }
    if (this.pending !== entry) return entry; // stopped: what came late is dropped
    this.pending = null;
    return Object.assign(entry, outcome);
  }

  stop() {
    if (!this.pending) return;
    Object.assign(this.pending, { answer: STOPPED, state: 'stopped' });
    this.pending = null;
  }

  // Forgets the conversation, but not a question still waiting for its answer.
  clear() {
    this.entries = this.pending ? [this.pending] : [];
  }
}
