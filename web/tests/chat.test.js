// The assistant's conversation: what goes to the model after a stop or a failure, and
// replies that are no answer.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Chat, answerText, buildRequest } from '../js/conversation.js';

const completion = (content) => JSON.stringify({ choices: [{ message: { role: 'assistant', content } }] });
const bodyFor = (question) => (turns) => buildRequest({ model: 'm', question, turns });
const sentTurns = (body) => JSON.parse(body).messages.filter((m) => m.role !== 'system').map((m) => m.content);

// A send function whose replies the test hands out one by one.
function fakeService() {
  const calls = [];
  const send = (body) => new Promise((resolve, reject) => calls.push({ body, resolve, reject }));
  return { calls, send };
}

test('a reply after 停止 and a failed exchange never reach the model or the conversation', async () => {
  const chat = new Chat();
  const service = fakeService();
  const first = chat.ask('床放哪里？', bodyFor('床放哪里？'), service.send, '本机千问');
  service.calls[0].resolve(completion('靠北墙。'));
  assert.equal((await first).state, 'answered');

  const slow = chat.ask('衣柜呢？', bodyFor('衣柜呢？'), service.send, '本机千问');
  assert.equal(await chat.ask('又一个', bodyFor('又一个'), service.send), null, 'one exchange at a time');
  chat.stop();
  service.calls[1].resolve(completion('迟到的回答'));
  const stopped = await slow;
  assert.deepEqual([stopped.state, stopped.answer], ['stopped', '已停止等待；之后到达的回答不会显示。']);

  const failing = chat.ask('书桌呢？', bodyFor('书桌呢？'), service.send, '本机千问');
  service.calls[2].reject(new Error('本机千问返回错误 503：Service Unavailable'));
  assert.deepEqual(await failing, { question: '书桌呢？', answer: '本机千问返回错误 503：Service Unavailable', state: 'failed' });

  const last = chat.ask('椅子呢？', bodyFor('椅子呢？'), service.send, '本机千问');
  assert.deepEqual(sentTurns(service.calls[3].body), ['床放哪里？', '靠北墙。', '椅子呢？']);
  service.calls[3].resolve(completion('放书桌前。'));
  await last;
  assert.deepEqual(chat.entries.map((e) => [e.question, e.state]),
    [['床放哪里？', 'answered'], ['衣柜呢？', 'stopped'], ['书桌呢？', 'failed'], ['椅子呢？', 'answered']]);
  assert.deepEqual(chat.answered.map((e) => e.answer), ['靠北墙。', '放书桌前。']);
});

test('clearing keeps only a question still waiting; its answer still arrives', async () => {
  const chat = new Chat();
  const service = fakeService();
  await Promise.all([chat.ask('一', bodyFor('一'), service.send), service.calls[0].resolve(completion('甲'))]);
  const waiting = chat.ask('二', bodyFor('二'), service.send);
  chat.clear();
  service.calls[1].resolve(completion('乙'));
  await waiting;
  assert.deepEqual(chat.entries.map((e) => [e.question, e.answer]), [['二', '乙']]);
});

test('a success that is not a chat completion is an error naming the status and its first line', () => {
  assert.equal(answerText(completion('好的')), '好的');
  assert.equal(answerText(completion('')), '');
  const cases = [
    ['\n  <!DOCTYPE html>\n<html><body>Gateway</body></html>', '<!DOCTYPE html>'],
    ['{"error": {"message": "quota"}}', '{"error": {"message": "quota"}}'],
    ['{"choices": []}', '{"choices": []}'],
    ['', '（空）'],
    ['x'.repeat(300), `${'x'.repeat(120)}…`],
  ];
  for (const [reply, line] of cases) {
    assert.throws(() => answerText(reply, 'DeepSeek '), { message: `DeepSeek 返回的不是对话回答（状态 200）：${line}` }, reply);
  }
});
