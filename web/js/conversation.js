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

// The answer text of a chat-completion response, or the response as it came when it has
// another shape, so that nothing the service said is hidden.
export function answerText(responseText) {
  try {
    const content = JSON.parse(responseText)?.choices?.[0]?.message?.content;
    if (typeof content === 'string') return content;
  } catch {
    // not JSON: shown as it came
  }
  return responseText;
}
