// Talks to the shell's bridge: whether a cloud key is stored, and chat completions from
// the cloud service or the model server on this machine.

export const CLOUD_MODEL = 'deepseek-chat';
export const DEFAULT_LOCAL_MODEL = 'qwen2.5';

const SYSTEM_PROMPT = '你是一位室内设计助手。请用简体中文简洁地回答，给出具体可行的布置建议。';

function bridge() {
  return window.webkit?.messageHandlers?.kelvora ?? null;
}

export function hasBridge() {
  return bridge() !== null;
}

export async function hasKey() {
  return (await bridge().postMessage({ action: 'hasKey' })) === true;
}

// The OpenAI-style chat-completion request; the design, when given, goes along as context.
export function buildRequest(model, question, designJson) {
  const messages = [{ role: 'system', content: SYSTEM_PROMPT }];
  if (designJson !== null) {
    messages.push({
      role: 'system',
      content: `用户当前的房间设计（JSON；单位为米，x 向右、z 向前，rotation 为顺时针角度）：\n${designJson}`,
    });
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

// service is 'deepseek' or 'local'. Rejects with the bridge's error text as the message.
export async function ask(service, body) {
  const reply = await bridge().postMessage({ action: service, body });
  return answerText(String(reply));
}
