// Talks to the shell's bridge: whether a cloud key is stored, and chat completions from
// the cloud service or the model server on this machine.

export const CLOUD_MODEL = 'deepseek-chat';
export const DEFAULT_LOCAL_MODEL = 'qwen2.5';
export const LOCAL_ADDRESS = '127.0.0.1:8001';
// How errors name each service (as the shell's own messages do).
export const SERVICE_NAMES = { deepseek: 'DeepSeek ', local: '本机千问' };

function bridge() {
  return window.webkit?.messageHandlers?.kelvora ?? null;
}

export function hasBridge() {
  return bridge() !== null;
}

export async function hasKey() {
  return (await bridge().postMessage({ action: 'hasKey' })) === true;
}

// service is 'deepseek' or 'local'. Resolves with the response body; rejects with the
// bridge's error text as the message.
export async function send(service, body) {
  return String(await bridge().postMessage({ action: service, body }));
}
