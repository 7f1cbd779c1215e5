// The page: wires the design, its history, the 3D view, the panel, the file and the
// assistant together. Every design change goes through change() (or record() for a drag),
// which makes it undoable and keeps the design in web storage, so that the design in
// progress is there again after a restart.
import { CATALOG, KINDS, OPENINGS, WALLS } from './catalog.js';
import * as designs from './design.js';
import * as files from './design_file.js';
import * as saving from './save_state.js';
import { History } from './history.js';
import * as conversation from './conversation.js';
import * as assistant from './assistant.js';
import { RoomView } from './room_view.js';
import { PlanView, distancesText } from './plan_view.js';
import * as pictures from './plan_export.js';

const DESIGN_KEY = 'kelvora.room-design';
const FILE_KEY = 'kelvora.room-file';
const SERVICE_KEY = 'kelvora.service';
const LOCAL_MODEL_KEY = 'kelvora.local-model';
const VIEW_KEY = 'kelvora.view';
const MAX_FILE_BYTES = 5 * 1024 * 1024;
const STEP_M = 0.1;
const TURN_DEG = 45;

const $ = (id) => document.getElementById(id);
const messageOf = (error) => (error instanceof Error ? error.message : String(error));
const toCm = (m) => Math.round(m * 100);

const history = new History();
let design = restoreDesign();
// The file the design was last saved to or opened from (see save_state.js).
let file = restoreFile();
// Its handle, when one was kept from before a reload; a save waits for the look-up.
const handleRecalled = (async (restored) => {
  const handle = await files.recallHandle(restored.name);
  // Only for the file it was kept for: another may have been opened meanwhile.
  if (handle && file.name === restored.name && file.saved === restored.saved) file = saving.withHandle(file, handle);
})(file);
let selectedId = null;
let view = null;
let plan = null;
let storageWarned = false;
let dragBefore = null;

function restoreDesign() {
  const saved = localStorage.getItem(DESIGN_KEY);
  if (saved !== null) {
    try {
      return designs.parseDesign(saved);
    } catch {
      // An unreadable stored design cannot be shown: keep it aside rather than overwrite
      // it with the new one.
      localStorage.setItem(`${DESIGN_KEY}.unreadable`, saved);
    }
  }
  return designs.newDesign();
}

function restoreFile() {
  try {
    const stored = JSON.parse(localStorage.getItem(FILE_KEY));
    if (typeof stored?.saved === 'string') return saving.opened(typeof stored.name === 'string' ? stored.name : null, stored.saved);
  } catch {
    // none or unreadable: an unnamed design
  }
  return saving.unnamed(designs.serializeDesign(designs.newDesign()));
}

function persist() {
  try {
    localStorage.setItem(DESIGN_KEY, designs.serializeDesign(design));
    localStorage.setItem(FILE_KEY, JSON.stringify({ name: file.name, saved: file.saved }));
  } catch (error) {
    if (!storageWarned) showMessage('无法在本机保存设计', messageOf(error));
    storageWarned = true;
  }
}

// --- showing -----------------------------------------------------------------------------

const selected = () => (selectedId === null ? null : designs.findItem(design, selectedId));
const isDirty = () => saving.isDirty(file, designs.serializeDesign(design));
const sizeText = (item) => `${toCm(item.width)}×${toCm(item.depth)}×${toCm(item.height)}`;

let toastTimer = 0;
function toast(text) {
  const box = $('toast');
  box.textContent = text;
  box.classList.add('shown');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => box.classList.remove('shown'), 3000);
}

function showMessage(title, text) {
  $('message-title').textContent = title;
  $('message-text').textContent = text;
  $('message-dialog').showModal();
}

// The page title becomes the window title (save_state.js says how); the bar shows the name
// with the unsaved mark.
function showTitle() {
  const text = designs.serializeDesign(design);
  document.title = saving.titleText(file, text);
  $('doc-name').textContent = file.name ?? saving.UNNAMED;
  $('doc-name').classList.toggle('dirty', saving.isDirty(file, text));
  const undo = history.undoLabel;
  const redo = history.redoLabel;
  $('undo').disabled = undo === null;
  $('redo').disabled = redo === null;
  $('undo').title = undo ? `撤销“${undo}”（Ctrl+Z）` : '没有可撤销的操作';
  $('redo').title = redo ? `重做“${redo}”（Ctrl+Shift+Z）` : '没有可重做的操作';
}

// Sets a field's value unless the user is typing in it.
function setField(input, value) {
  if (document.activeElement !== input) input.value = value;
}

function showItems(conflicts) {
  const list = $('items');
  list.replaceChildren(...design.items.map((item) => {
    const row = document.createElement('li');
    row.dataset.id = item.id;
    row.setAttribute('aria-selected', String(item.id === selectedId));
    const name = Object.assign(document.createElement('span'), { className: 'name', textContent: item.name });
    const size = Object.assign(document.createElement('span'), { className: 'size', textContent: sizeText(item) });
    row.append(name, size);
    const problem = conflicts.get(item.id);
    if (problem) row.append(Object.assign(document.createElement('span'), { className: 'warn', textContent: problem }));
    const remove = Object.assign(document.createElement('button'), { type: 'button', className: 'small danger', textContent: '删除' });
    remove.dataset.remove = item.id;
    remove.title = `删除“${item.name}”`;
    row.append(remove);
    return row;
  }));
  list.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: 'nearest' });

  const item = selected();
  $('item-editor').disabled = !item;
  if (item) {
    setField($('item-name'), item.name);
    setField($('item-width'), toCm(item.width));
    setField($('item-depth'), toCm(item.depth));
    setField($('item-height'), toCm(item.height));
    $('item-place').textContent = `位置 ${item.x.toFixed(2)}, ${item.z.toFixed(2)} 米，旋转 ${item.rotation}°`;
  } else {
    for (const id of ['item-name', 'item-width', 'item-depth', 'item-height']) $(id).value = '';
    $('item-place').textContent = '';
  }
}

function showRoom() {
  setField($('room-width'), toCm(design.room.width));
  setField($('room-depth'), toCm(design.room.depth));
  setField($('room-height'), toCm(design.room.height));
  const list = $('openings');
  // Rebuilt only when something other than a field being typed in changed.
  const key = JSON.stringify([design.openings, design.room]);
  if (list.dataset.key === key) return;
  list.dataset.key = key;
  list.replaceChildren(...design.openings.map((opening) => {
    const row = document.createElement('li');
    row.dataset.id = opening.id;
    const head = document.createElement('div');
    head.className = 'head';
    const title = Object.assign(document.createElement('strong'), { textContent: designs.openingName(design, opening) });
    const wall = document.createElement('select');
    wall.dataset.field = 'wall';
    wall.setAttribute('aria-label', '所在的墙');
    for (const [side, { label }] of Object.entries(WALLS)) wall.add(new Option(label, side, false, side === opening.wall));
    const remove = Object.assign(document.createElement('button'), { type: 'button', className: 'small danger', textContent: '删除' });
    remove.dataset.remove = opening.id;
    head.append(title, wall, remove);
    const sizes = document.createElement('div');
    sizes.className = 'row sizes';
    const fields = [
      ['from', `距${WALLS[opening.wall].start}端`], ['width', '宽'], ['height', '高'], ['sill', '离地'],
    ];
    for (const [field, label] of fields) {
      const input = Object.assign(document.createElement('input'), { type: 'number', step: 1, value: toCm(opening[field]) });
      input.dataset.field = field;
      const wrap = document.createElement('label');
      wrap.append(`${label} `, input);
      sizes.append(wrap);
    }
    sizes.append(Object.assign(document.createElement('span'), { className: 'unit', textContent: '厘米' }));
    row.append(head, sizes);
    return row;
  }));
}

// Pieces that overlap another or stand where a door opens, with the reason shown beside
// them, and a summary over the view.
function findProblems() {
  const { overlaps, blocked } = designs.findConflicts(design);
  const problems = new Map();
  const nameOf = (id) => designs.findItem(design, id)?.name;
  const lines = [];
  for (const [a, b] of overlaps) {
    problems.set(a, '重叠');
    problems.set(b, '重叠');
    lines.push(`${nameOf(a)} 与 ${nameOf(b)} 重叠`);
  }
  for (const [id, doorId] of blocked) {
    if (!problems.has(id)) problems.set(id, '挡门');
    lines.push(`${nameOf(id)} 挡住了${designs.openingName(design, designs.findOpening(design, doorId))}`);
  }
  const badge = $('conflicts');
  badge.hidden = lines.length === 0;
  badge.textContent = `⚠ ${lines.join('；')}`;
  return problems;
}

function render() {
  if (selectedId !== null && !selected()) selectedId = null;
  const problems = findProblems();
  view?.show(design, selectedId, new Set(problems.keys()));
  plan?.show(design, new Set(problems.keys()));
  $('plan-distances').textContent = distancesText(design, selected());
  showItems(problems);
  showRoom();
  showTitle();
}

// --- editing -----------------------------------------------------------------------------

// Runs one design change as one undo step; a refusal is shown next to the field it came
// from and changes nothing.
function change(label, mutate, errorBox = null) {
  try {
    history.change(design, label, mutate);
  } catch (error) {
    if (!(error instanceof designs.DesignError)) throw error;
    if (errorBox) $(errorBox).textContent = error.message;
    else toast(error.message);
    render();
    return false;
  }
  if (errorBox) $(errorBox).textContent = '';
  persist();
  render();
  return true;
}

// Replaces the whole design (open, new) as one undo step.
function replaceDesign(next, label) {
  history.record(design, next, label);
  design = next;
  selectedId = null;
  persist();
  render();
}

function select(id) {
  selectedId = id;
  render();
}

function addFurniture(kind) {
  let item;
  change(`添加${CATALOG[kind].label}`, () => {
    item = designs.addItem(design, kind);
  });
  select(item.id);
}

function withSelected(action) {
  const item = selected();
  if (item) action(item);
}

const rotateSelected = (degrees) => withSelected((item) => change(`旋转${item.name}`, () => designs.rotateItem(design, item, degrees)));
const moveSelected = (dx, dz) => withSelected((item) => change(`移动${item.name}`, () => designs.moveItem(design, item, item.x + dx, item.z + dz)));

function deleteItem(id) {
  const item = designs.findItem(design, id);
  if (!item) return;
  change(`删除${item.name}`, () => designs.removeItem(design, id));
  toast(`已删除“${item.name}”，可以撤销。`);
}

function renameSelected() {
  withSelected((item) => {
    const input = $('item-name');
    if (input.value.trim() === item.name) {
      input.value = item.name;
      return;
    }
    if (!change(`重命名${item.name}`, () => designs.renameItem(item, input.value), 'item-error')) input.value = item.name;
  });
}

function resizeSelected(field, label) {
  withSelected((item) => {
    const value = $(`item-${field}`).valueAsNumber / 100;
    change(`改变${item.name}的${label}`, () => designs.resizeItem(design, item, { [field]: value }), 'item-error');
    $(`item-${field}`).value = toCm(item[field]);
  });
}

function resizeRoom(field) {
  const value = $(`room-${field}`).valueAsNumber / 100;
  change('改变房间尺寸', () => designs.setRoomSize(design, { [field]: value }), 'room-error');
  $(`room-${field}`).value = toCm(design.room[field]);
}

function addOpening(type) {
  change(`添加${OPENINGS[type].label}`, () => designs.addOpening(design, type, 'north'), 'opening-error');
}

function editOpening(event) {
  const field = event.target.dataset.field;
  const id = event.target.closest('li')?.dataset.id;
  const opening = id && designs.findOpening(design, id);
  if (!field || !opening) return;
  const value = field === 'wall' ? event.target.value : event.target.valueAsNumber / 100;
  const name = designs.openingName(design, opening);
  let changes = { [field]: value };
  // On another wall the door or window starts in the middle of it.
  if (field === 'wall') changes = { wall: value, from: Math.max(0, (designs.wallLength(design, value) - opening.width) / 2) };
  change(`改变${name}`, () => designs.updateOpening(design, opening, changes), 'opening-error');
  $('openings').dataset.key = ''; // show the stored value again, also after a refusal
  showRoom();
}

function undo() {
  const label = history.undoLabel;
  const previous = history.undo(design);
  if (!previous) return;
  design = previous;
  persist();
  render();
  toast(`已撤销：${label}`);
}

function redo() {
  const label = history.redoLabel;
  const next = history.redo(design);
  if (!next) return;
  design = next;
  persist();
  render();
  toast(`已重做：${label}`);
}

async function startNewDesign() {
  if (!await mayReplace('new')) return;
  replaceDesign(designs.newDesign(), '新建设计');
  file = saving.unnamed(designs.serializeDesign(design));
  persist();
  files.rememberHandle(null);
  render();
}

// --- dialogs and files -------------------------------------------------------------------

// Shows one of the page's own dialogs and resolves with the button's value ('' when it was
// closed with Esc).
function ask(id) {
  const dialog = $(id);
  if (!dialog.open) {
    dialog.returnValue = '';
    dialog.showModal();
  }
  return new Promise((resolve) => dialog.addEventListener('close', () => resolve(dialog.returnValue), { once: true }));
}

const REPLACING = {
  new: ['新建设计', '当前设计有未保存的更改。清空它，重新开始？（可以用“撤销”找回。）', '新建'],
  open: ['打开设计', '当前设计有未保存的更改。打开其他设计文件会替换它，继续吗？（可以用“撤销”找回。）', '打开'],
};

// Whether the design may be replaced (by a new one, or one opened): at once when it is
// saved, else when the user says so in the page's dialog. A save under way ends first, so
// that what it wrote is not taken for the file that replaces the design.
async function mayReplace(how) {
  await saveUnderWay;
  if (!isDirty()) return true;
  if (!$('replace-dialog').open) {
    [$('replace-title').textContent, $('replace-text').textContent, $('replace-ok').textContent] = REPLACING[how];
  }
  return await ask('replace-dialog') === 'ok';
}

const SAVE_FAILED = '无法保存设计文件';
const OPEN_FAILED = '无法打开设计文件';

let saveUnderWay = Promise.resolve();

function saveDesign(saveAs) {
  if (!files.hasFileHandles()) return downloadDesign(saveAs);
  if (file.writing === null) saveUnderWay = writeDesign(saveAs); // else that one reports
  return saveUnderWay;
}

// Writes the design to the file at hand, or to the one the user chooses (另存为, or no file
// yet). The title, the unsaved mark and "已保存" change only once the file is written.
async function writeDesign(saveAs) {
  const text = designs.serializeDesign(design);
  file = saving.started(file, text);
  let handle = null;
  try {
    await handleRecalled;
    if (!saving.needsChoice(file, saveAs) && await files.mayWrite(file.handle)) handle = file.handle;
    handle ??= await files.chooseToSave(file.name ?? `${saving.APP_TITLE}${files.EXTENSION}`, file.handle);
    if (handle === null) {
      file = saving.cancelled(file);
      return;
    }
    await files.writeText(handle, `${text}\n`);
  } catch (error) {
    file = saving.failed(file, saving.failureText(error));
    showTitle();
    showMessage(SAVE_FAILED, saving.failureMessage(handle?.name ?? file.name, file.failure));
    return;
  }
  file = saving.succeeded(file, handle.name, handle);
  persist();
  files.rememberHandle(handle);
  showTitle();
  toast(`已保存：${file.name}`);
}

// Without file handles: the name is asked in the page, and the design goes out as a download.
async function downloadDesign(askName) {
  let name = file.name;
  if (askName || name === null) {
    const input = $('save-name');
    input.value = name ?? `${saving.APP_TITLE}.json`;
    $('save-error').textContent = '';
    setTimeout(() => input.select());
    if (await ask('save-dialog') !== 'ok') return;
    name = designs.fileNameFor(input.value);
  }
  const text = designs.serializeDesign(design);
  files.download(name, `${text}\n`);
  file = saving.succeeded(saving.started(file, text), name, null);
  persist();
  showTitle();
  // The save dialog takes the focus from the page; the confirmation waits until it is back.
  afterDialog(() => toast(`已保存：${name}`));
}

function afterDialog(done) {
  let finished = false;
  const finish = () => {
    if (finished) return;
    finished = true;
    window.removeEventListener('focus', finish);
    done();
  };
  window.addEventListener('focus', finish);
  setTimeout(() => { if (document.hasFocus()) finish(); }, 1500);
}

async function openDesign() {
  if (!await mayReplace('open')) return;
  if (!files.hasFileHandles()) {
    $('file').click();
    return;
  }
  let handle;
  try {
    handle = await files.chooseToOpen(file.handle);
  } catch (error) {
    showMessage(OPEN_FAILED, `无法打开：${saving.failureText(error)}`);
    return;
  }
  if (handle) await openHandle(handle);
}

// A file the user chose, or one the desktop handed to the app ("open with").
async function openHandle(handle) {
  let chosen;
  try {
    chosen = await handle.getFile();
  } catch (error) {
    showMessage(OPEN_FAILED, `无法读取文件：${saving.failureText(error)}`);
    return;
  }
  await openContents(chosen, handle);
}

async function openChosenFile() {
  const input = $('file');
  const chosen = input.files[0];
  input.value = ''; // so that choosing the same file again is noticed
  if (chosen) await openContents(chosen, null);
}

// Replaces the design only with a file that reads as a complete design.
async function openContents(chosen, handle) {
  if (chosen.size > MAX_FILE_BYTES) {
    showMessage(OPEN_FAILED, '无法打开：文件太大，不像是房间设计文件。');
    return;
  }
  let opened;
  let text;
  try {
    opened = designs.parseDesign(await chosen.text());
    text = designs.serializeDesign(opened);
  } catch (error) {
    showMessage(OPEN_FAILED, error instanceof designs.DesignError ? error.message : `无法读取文件：${messageOf(error)}`);
    return;
  }
  const name = handle?.name ?? chosen.name;
  replaceDesign(opened, `打开${name}`);
  file = saving.opened(name, text, handle);
  persist();
  files.rememberHandle(handle);
  render();
  toast(`已打开：${name}`);
}

// --- assistant ---------------------------------------------------------------------------

// Every question asked, with its answer or what went wrong; only answered ones go along
// with later questions.
const log = [];
let pending = null;

const service = () => document.querySelector('input[name="service"]:checked').value;
const answered = () => log.filter((entry) => entry.state === 'answered');

function showService() {
  const local = service() === 'local';
  $('model-row').hidden = !local;
  $('key-status').hidden = local;
  $('service-note').textContent = local
    ? `本机模型服务需在 ${assistant.LOCAL_ADDRESS} 上监听（OpenAI 兼容接口 /v1/chat/completions）。`
    : `使用 DeepSeek 云端模型 ${assistant.CLOUD_MODEL}。`;
}

async function showKeyState() {
  const status = $('key-status');
  if (!assistant.hasBridge()) {
    status.textContent = '没有连接到凯沃拉，助手不可用。';
    $('ask').disabled = true;
    return;
  }
  try {
    if (await assistant.hasKey()) {
      status.textContent = '已找到 DeepSeek 密钥，可以使用云端服务。';
    } else {
      status.textContent = '还没有保存 DeepSeek 密钥，云端服务暂不可用。在终端运行下面的命令保存密钥：';
      const command = document.createElement('code');
      command.textContent = 'secret-tool store --label="DeepSeek API key" service deepseek-api';
      status.append(command);
    }
  } catch (error) {
    status.textContent = `无法查询 DeepSeek 密钥：${messageOf(error)}`;
  }
}

function bubble(className, text) {
  return Object.assign(document.createElement('div'), { className, textContent: text });
}

// The conversation, with the answered turns that no longer go along with a question faded.
function showChat() {
  const turns = answered();
  const unsent = new Set(turns.slice(0, turns.length - conversation.turnsToSend(turns)));
  const chat = $('chat');
  chat.replaceChildren(...log.map((entry) => {
    const row = document.createElement('div');
    row.className = unsent.has(entry) ? 'turn unsent' : 'turn';
    const answerClass = { answered: 'a', pending: 'a pending', failed: 'a error', stopped: 'a error' }[entry.state];
    row.append(bubble('q', entry.question), bubble(answerClass, entry.answer));
    return row;
  }));
  chat.scrollTop = chat.scrollHeight;
  $('context-note').textContent = `提问时附上最近的对话，最多 ${conversation.CONTEXT_CHARS} 字`
    + (unsent.size > 0 ? `；较早的 ${unsent.size} 轮（淡色）不再发送。` : '。');
  $('ask').hidden = pending !== null;
  $('stop').hidden = pending === null;
}

async function askAssistant() {
  if (pending) return;
  const question = $('question').value.trim();
  if (!question) {
    $('question').focus();
    toast('请先输入要问的问题。');
    return;
  }
  const chosen = service();
  const model = chosen === 'deepseek' ? assistant.CLOUD_MODEL : $('local-model').value.trim();
  if (!model) {
    toast('请填写本机模型名。');
    $('local-model').focus();
    return;
  }
  const body = conversation.buildRequest({
    model, question, turns: answered(), design: $('attach').checked ? designs.describeDesign(design) : null,
  });
  const entry = { question, answer: '正在等待回答……', state: 'pending' };
  log.push(entry);
  pending = entry;
  $('question').value = '';
  showChat();
  try {
    const text = conversation.answerText(await assistant.send(chosen, body));
    Object.assign(entry, { answer: text, state: 'answered' });
  } catch (error) {
    Object.assign(entry, { answer: messageOf(error), state: 'failed' });
  }
  if (pending !== entry) return; // stopped: the late reply is dropped
  pending = null;
  if (entry.state === 'failed' && !$('question').value) $('question').value = question; // to send again
  showChat();
  if (chosen === 'deepseek') showKeyState(); // the key may have been stored meanwhile
}

function stopAsking() {
  if (!pending) return;
  Object.assign(pending, { answer: '已停止等待；之后到达的回答不会显示。', state: 'stopped' });
  pending = null;
  showChat();
}

// --- the plan, its pictures and print, the views and the 3D camera ----------------------

// The plan selects through these, in lists of ids; the page selects one piece at a time.
const selection = () => (selectedId === null ? [] : [selectedId]);
function selectIds(ids, { add = false } = {}) {
  if (ids.length > 0) select(ids[0]);
  else if (!add) select(null);
}

// Which views show: the user's choice, else both where the window is wide enough.
const wideWindow = window.matchMedia('(min-width: 1200px)');
function showViews() {
  const chosen = localStorage.getItem(VIEW_KEY);
  const mode = ['3d', 'plan', 'both'].includes(chosen) ? chosen : (wideWindow.matches ? 'both' : '3d');
  $('views').dataset.view = mode;
  for (const button of document.querySelectorAll('[data-view-choice]')) {
    button.setAttribute('aria-pressed', String(button.dataset.viewChoice === mode));
  }
}

const pictureName = () => (file.name ?? saving.UNNAMED).replace(/\.(kelvora|json)$/i, '') + '-平面图';
const drawnAsShown = () => ({ selection: [], conflicted: new Set(findProblems().keys()), zones: plan?.zones ?? [] });

async function exportPicture(kind) {
  const drawn = drawnAsShown();
  const snapshot = structuredClone(design);
  try {
    const name = await pictures.savePicture(kind, pictureName(), async () => (kind === 'svg'
      ? new Blob([pictures.planSvgText(snapshot, drawn).text], { type: pictures.PICTURES.svg.type })
      : pictures.planPng(snapshot, drawn)));
    if (name) afterDialog(() => toast(`已导出：${name}`));
  } catch (error) {
    showMessage('无法导出平面图', saving.failureText(error));
  }
}

const fillPrintSheet = () => pictures.fillPrintSheet($('print-sheet'), design, file.name ?? saving.UNNAMED, drawnAsShown());

function startPlan(pieceDrag) {
  plan = new PlanView($('plan-drawing'), { getSelection: selection, select: selectIds, ...pieceDrag });
  showViews();
  wideWindow.addEventListener('change', showViews);
  for (const button of document.querySelectorAll('[data-view-choice]')) {
    button.addEventListener('click', () => {
      localStorage.setItem(VIEW_KEY, button.dataset.viewChoice);
      showViews();
    });
  }
  $('export-png').addEventListener('click', () => exportPicture('png'));
  $('export-svg').addEventListener('click', () => exportPicture('svg'));
  $('print-plan').addEventListener('click', () => {
    fillPrintSheet();
    window.print();
  });
  // However printing starts, the sheet shows the design as it is then.
  window.addEventListener('beforeprint', fillPrintSheet);
  $('camera-top').addEventListener('click', () => view?.topView());
  $('camera-fit').addEventListener('click', () => view?.fitRoom());
  $('camera-reset').addEventListener('click', () => view?.resetView());
}

// --- wiring ------------------------------------------------------------------------------

const isTextField = (el) => el?.isContentEditable || el?.tagName === 'TEXTAREA' || el?.tagName === 'IFRAME'
  || (el?.tagName === 'INPUT' && !['button', 'checkbox', 'radio', 'file', 'submit', 'reset'].includes(el.type));

function onKey(event) {
  const target = event.target;
  if (document.querySelector('dialog[open]')) return;
  const ctrl = event.ctrlKey || event.metaKey;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  if (ctrl && !event.altKey) {
    const shortcuts = {
      s: () => saveDesign(event.shiftKey),
      o: () => !event.shiftKey && openDesign(),
      // Only when the keys reach the page; the app's menu usually takes them first and
      // sends kelvora:undo / kelvora:redo instead.
      z: () => !isTextField(target) && (event.shiftKey ? redo() : undo()),
      y: () => !isTextField(target) && redo(),
    };
    const action = shortcuts[key];
    if (!action || (isTextField(target) && !'so'.includes(key))) return;
    event.preventDefault();
    action();
    return;
  }
  if (event.altKey || isTextField(target) || target.tagName === 'SELECT') return;
  const actions = {
    r: () => rotateSelected(event.shiftKey ? -TURN_DEG : TURN_DEG),
    ArrowLeft: () => moveSelected(-STEP_M, 0),
    ArrowRight: () => moveSelected(STEP_M, 0),
    ArrowUp: () => moveSelected(0, -STEP_M),
    ArrowDown: () => moveSelected(0, STEP_M),
    F2: () => withSelected(() => { showTab('furniture'); $('item-name').select(); }),
    Delete: () => withSelected((item) => deleteItem(item.id)),
    Escape: () => select(null),
  };
  const action = actions[key];
  if (!action) return;
  event.preventDefault();
  action();
}

// The app's 编辑 › 撤销/重做 (and their keys) arrive as these events; cancelling one tells
// the app that the page took it. In a text field they are left to the field's own undo.
function onHistoryCommand(event) {
  if (isTextField(document.activeElement) || document.querySelector('dialog[open]')) return;
  event.preventDefault();
  if (event.type === 'kelvora:undo') undo();
  else redo();
}

function showTab(name) {
  for (const tab of document.querySelectorAll('[role="tab"]')) {
    const on = tab.id === `tab-${name}`;
    tab.setAttribute('aria-selected', String(on));
    $(tab.getAttribute('aria-controls')).hidden = !on;
  }
  if (name === 'assistant') showChat();
}

function start() {
  for (const kind of KINDS) {
    const { label, width, depth } = CATALOG[kind];
    const button = Object.assign(document.createElement('button'), { type: 'button', id: `add-${kind}` });
    button.append(label, Object.assign(document.createElement('small'), { textContent: `${toCm(width)}×${toCm(depth)}` }));
    button.title = `添加${label}（宽 ${toCm(width)} 厘米，深 ${toCm(depth)} 厘米）`;
    button.addEventListener('click', () => addFurniture(kind));
    $('catalog').append(button);
  }
  for (const tab of document.querySelectorAll('[role="tab"]')) {
    tab.addEventListener('click', () => showTab(tab.id.replace('tab-', '')));
  }
  $('items').addEventListener('click', (event) => {
    const removeId = event.target.dataset?.remove;
    if (removeId) deleteItem(removeId);
    else if (event.target.closest('li')) select(event.target.closest('li').dataset.id);
  });
  $('items').addEventListener('dblclick', () => $('item-name').select());
  $('item-name').addEventListener('change', renameSelected);
  for (const [field, label] of [['width', '宽度'], ['depth', '进深'], ['height', '高度']]) {
    $(`item-${field}`).addEventListener('change', () => resizeSelected(field, label));
    $(`room-${field}`).addEventListener('change', () => resizeRoom(field));
  }
  $('rotate').addEventListener('click', () => rotateSelected(TURN_DEG));
  $('delete').addEventListener('click', () => withSelected((item) => deleteItem(item.id)));
  $('add-door').addEventListener('click', () => addOpening('door'));
  $('add-window').addEventListener('click', () => addOpening('window'));
  $('openings').addEventListener('change', editOpening);
  $('openings').addEventListener('click', (event) => {
    const id = event.target.dataset?.remove;
    if (!id) return;
    const opening = designs.findOpening(design, id);
    change(`删除${designs.openingName(design, opening)}`, () => designs.removeOpening(design, id));
  });

  $('new').addEventListener('click', startNewDesign);
  $('open').addEventListener('click', openDesign);
  $('save').addEventListener('click', () => saveDesign(false));
  $('save-as').addEventListener('click', () => saveDesign(true));
  $('undo').addEventListener('click', undo);
  $('redo').addEventListener('click', redo);
  $('file').addEventListener('change', openChosenFile);
  document.addEventListener('keydown', onKey);
  document.addEventListener('kelvora:undo', onHistoryCommand);
  document.addEventListener('kelvora:redo', onHistoryCommand);
  $('save-dialog').addEventListener('close', () => $('save-name').blur());

  $('ask').addEventListener('click', askAssistant);
  $('stop').addEventListener('click', stopAsking);
  $('clear-chat').addEventListener('click', () => {
    log.splice(0, log.length, ...(pending ? [pending] : []));
    showChat();
  });
  $('question').addEventListener('keydown', (event) => {
    // Enter sends, Shift+Enter breaks the line; Enter that ends an input method's
    // composition only ends it.
    if (event.key !== 'Enter' || event.shiftKey || event.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    askAssistant();
  });
  const storedService = localStorage.getItem(SERVICE_KEY);
  const radio = document.querySelector(`input[name="service"][value="${storedService === 'local' ? 'local' : 'deepseek'}"]`);
  radio.checked = true;
  for (const option of document.querySelectorAll('input[name="service"]')) {
    option.addEventListener('change', () => {
      localStorage.setItem(SERVICE_KEY, service());
      showService();
    });
  }
  const localModel = $('local-model');
  localModel.value = localStorage.getItem(LOCAL_MODEL_KEY) ?? assistant.DEFAULT_LOCAL_MODEL;
  localModel.addEventListener('change', () => {
    localStorage.setItem(LOCAL_MODEL_KEY, localModel.value.trim());
  });
  // A key stored or removed in a terminal shows once the window is back in front.
  const refreshKey = () => {
    if (!document.hidden && !document.querySelector('dialog[open]')) showKeyState();
  };
  window.addEventListener('focus', refreshKey);
  document.addEventListener('visibilitychange', refreshKey);

  // Dragging a piece in either view is the same change: one undo step when it ends.
  const pieceDrag = {
    dragStart() {
      dragBefore = structuredClone(design);
    },
    drag(id, x, z) {
      const item = designs.findItem(design, id);
      if (!item) return;
      designs.moveItem(design, item, x, z);
      view?.place(item);
      plan?.place(item);
      $('item-place').textContent = `位置 ${item.x.toFixed(2)}, ${item.z.toFixed(2)} 米，旋转 ${item.rotation}°`;
    },
    dragEnd(id) {
      const item = designs.findItem(design, id);
      if (dragBefore && item && history.record(dragBefore, design, `移动${item.name}`)) persist();
      dragBefore = null;
      render();
    },
  };
  try {
    view = new RoomView($('view'), { select, ...pieceDrag });
  } catch (error) {
    const failure = document.createElement('p');
    failure.className = 'failure';
    failure.textContent = `无法显示三维视图（WebGL）：${messageOf(error)}`;
    $('view').append(failure);
  }
  startPlan(pieceDrag);
  render();
  showService();
  showChat();
  showKeyState();
  // Files the desktop opens with the app arrive here, at start and while it runs.
  window.launchQueue?.setConsumer(async (params) => {
    const handle = params.files?.[0];
    if (handle && await mayReplace('open')) await openHandle(handle);
  });
}

start();
