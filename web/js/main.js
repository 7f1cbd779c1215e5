// The page: wires the design, its history, the 3D view, the panel, the file and the
// assistant together. Every design change goes through change() (or record() for a drag),
// which makes it undoable and keeps the design in web storage, so that the design in
// progress is there again after a restart.
import { CATALOG, COMMON_KINDS, KINDS, OPENINGS, ROOMS, WALLS } from './catalog.js';
import * as designs from './design.js';
import * as placing from './placement.js';
import * as checks from './checks.js';
import * as files from './design_file.js';
import * as saving from './save_state.js';
import { History } from './history.js';
import * as conversation from './conversation.js';
import * as assistant from './assistant.js';
import { RoomView } from './room_view.js';
import * as selecting from './selection.js';
import * as pieces from './piece_clipboard.js';
import { PlanView, distancesText } from './plan_view.js';
import * as pictures from './plan_export.js';

const DESIGN_KEY = 'kelvora.room-design';
const FILE_KEY = 'kelvora.room-file';
const SERVICE_KEY = 'kelvora.service';
const LOCAL_MODEL_KEY = 'kelvora.local-model';
const VIEW_KEY = 'kelvora.view';
const MAX_FILE_BYTES = 5 * 1024 * 1024;
const STEP_M = 0.1;
const TURN_DEG = 90;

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
// The selected pieces' ids, in the order chosen (see selection.js); the list's keyboard
// cursor and where a Shift range starts.
let selection = [];
let cursorId = null;
let anchorId = null;
// The pieces last copied or cut here, for a paste when the clipboard itself can't be read.
let copiedPieces = null;
let view = null;
let plan = null;
let storageWarned = false;
let dragBefore = null;
// The wall each position field measures from, per piece and axis, once the user chose one
// (else the nearer wall).
const wallChoice = new Map();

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

const selectedItems = () => selecting.selectedItems(design, selection);
// The piece the editor shows: the selected one, when it is just one.
const selected = () => (selection.length === 1 ? designs.findItem(design, selection[0]) : null);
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
  const hadFocus = list.contains(document.activeElement);
  if (!designs.findItem(design, cursorId)) cursorId = selection.at(-1) ?? design.items[0]?.id ?? null;
  list.replaceChildren(...design.items.map((item) => {
    const row = document.createElement('li');
    row.dataset.id = item.id;
    row.id = `option-${item.id}`;
    row.setAttribute('role', 'option');
    row.tabIndex = item.id === cursorId ? 0 : -1;
    row.setAttribute('aria-selected', String(selection.includes(item.id)));
    const name = Object.assign(document.createElement('span'), { className: 'name', textContent: item.name });
    const size = Object.assign(document.createElement('span'), { className: 'size', textContent: sizeText(item) });
    row.append(name, size);
    const problem = conflicts.get(item.id);
    if (problem) row.append(Object.assign(document.createElement('span'), { className: 'warn', textContent: problem }));
    // For the mouse only: an option holds no controls of its own; the keyboard has Delete.
    const remove = Object.assign(document.createElement('span'), { className: 'remove small danger', textContent: '删除' });
    remove.dataset.remove = item.id;
    remove.title = `删除“${item.name}”`;
    remove.setAttribute('aria-hidden', 'true');
    row.append(remove);
    return row;
  }));
  const cursorRow = cursorId === null ? null : $(`option-${cursorId}`);
  (cursorRow ?? list.querySelector('[aria-selected="true"]'))?.scrollIntoView({ block: 'nearest' });
  if (hadFocus && !list.contains(document.activeElement)) (cursorRow ?? list).focus();

  const item = selected();
  $('item-editor').disabled = selection.length === 0;
  for (const id of ['item-name', 'item-width', 'item-depth', 'item-height']) $(id).disabled = !item;
  if (item) {
    setField($('item-name'), item.name);
    setField($('item-width'), toCm(item.width));
    setField($('item-depth'), toCm(item.depth));
    setField($('item-height'), toCm(item.height));
    $('item-place').textContent = `位置 ${item.x.toFixed(2)}, ${item.z.toFixed(2)} 米，旋转 ${item.rotation}°`;
  } else {
    for (const id of ['item-name', 'item-width', 'item-depth', 'item-height']) $(id).value = '';
    $('item-place').textContent = selection.length > 1 ? `已选中 ${selection.length} 件家具` : '';
  }
}

// The selected piece's position as distances from the walls, its angle and its colour.
function showPlacement() {
  const item = selected();
  for (const axis of ['x', 'z']) {
    const input = $(`item-from-${axis}`);
    if (!item) {
      input.value = '';
      continue;
    }
    const wall = wallChoice.get(`${item.id}:${axis}`) ?? placing.nearerWall(design, item, axis);
    $(`item-wall-${axis}`).value = wall;
    setField(input, toCm(placing.wallDistance(design, item, wall)));
  }
  setField($('item-rotation'), item ? item.rotation : '');
  $('item-color').value = item ? designs.itemColor(item) : '#000000';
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
  for (const warning of checks.findWarnings(design)) {
    lines.push(warning.text);
    for (const [id, mark] of warning.marked) if (!problems.has(id)) problems.set(id, mark);
  }
  const badge = $('conflicts');
  badge.hidden = lines.length === 0;
  badge.textContent = `⚠ ${lines.join('；')}`;
  return problems;
}

function render() {
  selection = selecting.prune(selection, design);
  clearStaleMessages();
  const problems = findProblems();
  view?.show(design, new Set(selection), new Set(problems.keys()));
  plan?.show(design, new Set(problems.keys()));
  plan?.drawClearanceZones(checks.clearanceZones(design));
  $('plan-distances').textContent = distancesText(design, selected());
  showItems(problems);
  showPlacement();
  showRoom();
  showTitle();
}

// --- editing -----------------------------------------------------------------------------

// A refusal shown next to a field stays only while what it is about is there: the piece
// (still the one the editor shows) or the door or window.
function clearStaleMessages() {
  const item = $('item-error');
  if (item.textContent && item.dataset.subject !== selected()?.id) item.textContent = '';
  const opening = $('opening-error');
  if (opening.textContent && opening.dataset.subject && !designs.findOpening(design, opening.dataset.subject)) {
    opening.textContent = '';
  }
}

// Runs one design change as one undo step; a refusal is shown next to the field it came
// from (about `subject`, a piece or opening id) and changes nothing. Changes with the same
// merge key one after another are one step.
function change(label, mutate, errorBox = null, { subject = '', mergeKey = null } = {}) {
  try {
    history.change(design, label, mutate, mergeKey);
  } catch (error) {
    if (!(error instanceof designs.DesignError)) throw error;
    if (errorBox) Object.assign($(errorBox), { textContent: error.message }).dataset.subject = subject;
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
  selection = [];
  persist();
  render();
}

// Selects the pieces with these ids (one id, or null for none): only them, or with `add`
// toggled into the selection. The list, the 3D view and the plan select through here.
export function select(ids, { add = false } = {}) {
  const chosen = ids === null || ids === undefined ? [] : [ids].flat();
  selection = selecting.choose(selection, chosen, { add });
  if (chosen.length > 0) {
    cursorId = chosen.at(-1);
    if (!add || selection.length === 1) anchorId = cursorId;
  }
  render();
}

const selectAll = () => select(design.items.map((item) => item.id));

function addFurniture(kind) {
  let item;
  change(`添加${CATALOG[kind].label}`, () => {
    // Where it leaves no narrow walkway and blocks no window, door or front, if it can.
    item = designs.addItem(design, kind, (placed) => checks.placementCost(design, placed));
  });
  select(item.id);
}

function withSelected(action) {
  const item = selected();
  if (item) action(item);
}

// Runs action(items, subject) on the selected pieces, when there are any.
function withSelection(action) {
  const items = selectedItems();
  if (items.length > 0) action(items, selecting.subject(items));
}

const rotateSelected = (degrees) => withSelection((items, what) => change(`旋转${what}`, () => selecting.rotateEach(design, items, degrees)));
// Arrow presses one after another on the same pieces are one undo step. A single piece's step
// snaps onto a wall or a neighbour's edge ahead, unless `free`; a group moves as one.
const moveSelected = (dx, dz, free = false) => withSelection((items, what) => change(`移动${what}`, () => {
  if (items.length === 1 && !free) {
    const [item] = items;
    const to = placing.snapPosition(design, item, item.x + dx, item.z + dz, { from: item });
    designs.moveItem(design, item, to.x, to.z);
  } else {
    selecting.moveTogether(design, items, dx, dz);
  }
}, null, { mergeKey: `arrows:${items.map((item) => item.id)}` }));

function deleteItems(items) {
  const what = selecting.subject(items);
  change(`删除${what}`, () => selecting.removeAll(design, items));
  toast(items.length === 1 ? `已删除“${what}”，可以撤销。` : `已删除 ${what}，可以撤销。`);
}

function deleteItem(id) {
  const item = designs.findItem(design, id);
  if (item) deleteItems([item]);
}

const deleteSelected = () => withSelection((items) => deleteItems(items));

// Adds copies of pieces (new ids, set off the pieces they would cover) as one step, and
// selects them.
function addCopies(copies, label) {
  pieces.placeCopies(design, copies);
  let ids = [];
  if (change(`${label}${selecting.subject(copies)}`, () => { ids = pieces.addCopies(design, copies); })) select(ids);
}

const duplicateSelected = () => withSelection((items) => addCopies(pieces.readPieces(design, pieces.writePieces(design, items)), '创建副本：'));

// 编辑 › 剪切/复制/粘贴 (and their keys) arrive as the standard clipboard events. Outside
// text fields and selected page text they act on pieces: written as the design file writes
// them, under the pieces' own type and as text, and kept here too.
function onClipboard(event) {
  if (isTextField(document.activeElement) || document.querySelector('dialog[open]')) return;
  if (event.type === 'paste') {
    event.preventDefault();
    pastePieces(event.clipboardData);
    return;
  }
  if (getSelection()?.type === 'Range') return; // page text: copied as text
  const items = selectedItems();
  if (items.length === 0) return;
  event.preventDefault();
  copiedPieces = pieces.writePieces(design, items);
  event.clipboardData?.setData(pieces.MIME, copiedPieces);
  event.clipboardData?.setData('text/plain', copiedPieces);
  const what = selecting.subject(items);
  if (event.type === 'cut') {
    change(`剪切${what}`, () => selecting.removeAll(design, items));
    toast(`已剪切${what}，可以粘贴。`);
  } else {
    toast(`已复制${what}，可以粘贴。`);
  }
}

// The engine offers 剪切/复制/粘贴 outside editable text only to a page that says, through
// these events, that it takes them.
function onBeforeClipboard(event) {
  if (isTextField(document.activeElement) || document.querySelector('dialog[open]')) return;
  if (event.type === 'beforepaste' || (getSelection()?.type !== 'Range' && selection.length > 0)) event.preventDefault();
}

function pastePieces(data) {
  const text = data?.getData(pieces.MIME) || data?.getData('text/plain') || copiedPieces;
  let copies = null;
  try {
    copies = text ? pieces.readPieces(design, text) : null;
  } catch (error) {
    if (!(error instanceof designs.DesignError)) throw error;
    toast(error.message);
    return;
  }
  if (copies) addCopies(copies, '粘贴');
  else toast('剪贴板上没有家具，没有粘贴。');
}

function renameSelected() {
  withSelected((item) => {
    const input = $('item-name');
    if (input.value.trim() === item.name) {
      input.value = item.name;
      return;
    }
    if (!change(`重命名${item.name}`, () => designs.renameItem(item, input.value), 'item-error', { subject: item.id })) input.value = item.name;
  });
}

function resizeSelected(field, label) {
  withSelected((item) => {
    const value = $(`item-${field}`).valueAsNumber / 100;
    change(`改变${item.name}的${label}`, () => placing.resizeAtWalls(design, item, { [field]: value }), 'item-error', { subject: item.id });
    $(`item-${field}`).value = toCm(item[field]);
  });
}

// The position field of one axis: the wall chosen to measure from, or the distance typed.
function placeSelected(axis) {
  withSelected((item) => {
    const wall = $(`item-wall-${axis}`).value;
    const value = $(`item-from-${axis}`).valueAsNumber / 100;
    change(`移动${item.name}`, () => placing.placeFromWall(design, item, wall, value), 'item-error');
    $(`item-from-${axis}`).value = toCm(placing.wallDistance(design, item, wall));
  });
}

function turnSelected() {
  withSelected((item) => {
    const input = $('item-rotation');
    change(`旋转${item.name}`, () => placing.turnTo(design, item, input.valueAsNumber), 'item-error');
    input.value = item.rotation;
  });
}

function colorSelected() {
  withSelected((item) => change(`改变${item.name}的颜色`, () => designs.setItemColor(item, $('item-color').value), 'item-error'));
}

// The catalogue shows one group at a time: 常用, or the kinds of one room.
function showCatalog(group) {
  for (const button of $('catalog').children) {
    const { kind } = button.dataset;
    button.hidden = group === 'common' ? !COMMON_KINDS.includes(kind) : CATALOG[kind].room !== group;
  }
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
  change(`改变${name}`, () => designs.updateOpening(design, opening, changes), 'opening-error', { subject: opening.id });
  $('openings').dataset.key = ''; // show the stored value again, also after a refusal
  showRoom();
}

// The fields that edit the design (the piece's, the room's, a door's or window's) and the
// value the design gives each; other fields (the assistant's) keep their own undo.
const isDesignField = (el) => isTextField(el) && el.closest('#item-editor, #page-room') !== null;

function designValue(input) {
  const opening = input.closest('#openings li') && designs.findOpening(design, input.closest('li').dataset.id);
  if (opening) return toCm(opening[input.dataset.field]);
  const [group, field] = input.id.split('-');
  if (group === 'room') return toCm(design.room[field]);
  const item = selected();
  if (!item) return '';
  return field === 'name' ? item.name : toCm(item[field]);
}

// Drops what was typed in a design field but not yet entered: the field shows the design's
// value again, and its refusal, if any, goes.
function dropPendingEdit(input) {
  input.value = designValue(input);
  const box = input.closest('#openings') ? 'opening-error' : input.closest('#item-editor') ? 'item-error' : 'room-error';
  $(box).textContent = '';
}

// Undo and redo act on the design also while one of its fields has the focus: the field's
// pending text is dropped first (never entered as a change after the undo), and the field
// then shows the value the design has after the step.
function stepHistory(step, doneText) {
  const focused = isDesignField(document.activeElement) ? document.activeElement : null;
  if (focused) dropPendingEdit(focused);
  const label = step === 'undo' ? history.undoLabel : history.redoLabel;
  const other = history[step](design);
  if (!other) return;
  design = other;
  persist();
  render();
  if (focused) refreshFocusedField(focused);
  toast(`${doneText}：${label}`);
}

// The field keeps the focus, also when its row of the door and window list was rebuilt.
function refreshFocusedField(was) {
  let input = was;
  if (!was.isConnected) {
    const row = was.closest('li')?.dataset.id;
    input = row ? document.querySelector(`#openings li[data-id="${row}"] [data-field="${was.dataset.field}"]`) : null;
    input?.focus();
  }
  if (input && !input.disabled) input.value = designValue(input);
}

const undo = () => stepHistory('undo', '已撤销');
const redo = () => stepHistory('redo', '已重做');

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
// with later questions (see conversation.js).
const chatLog = new conversation.Chat();
// A question that failed, put back in the box to send again, until it is sent or edited.
let failedQuestion = null;

const service = () => document.querySelector('input[name="service"]:checked').value;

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
  const turns = chatLog.answered;
  const unsent = new Set(turns.slice(0, turns.length - conversation.turnsToSend(turns)));
  const chat = $('chat');
  chat.replaceChildren(...chatLog.entries.map((entry) => {
    const row = document.createElement('div');
    row.className = unsent.has(entry) ? 'turn unsent' : 'turn';
    const answerClass = { answered: 'a', pending: 'a pending', failed: 'a error', stopped: 'a error' }[entry.state];
    row.append(bubble('q', entry.question), bubble(answerClass, entry.answer));
    return row;
  }));
  chat.scrollTop = chat.scrollHeight;
  $('context-note').textContent = `提问时附上最近的对话，最多 ${conversation.CONTEXT_CHARS} 字`
    + (unsent.size > 0 ? `；较早的 ${unsent.size} 轮（淡色）不再发送。` : '。');
  $('ask').hidden = chatLog.pending !== null;
  $('stop').hidden = chatLog.pending === null;
}

async function askAssistant() {
  if (chatLog.pending) return;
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
  const attached = $('attach').checked ? designs.describeDesign(design) : null;
  const asked = chatLog.ask(question, (turns) => conversation.buildRequest({ model, question, turns, design: attached }),
    (body) => assistant.send(chosen, body), assistant.SERVICE_NAMES[chosen]);
  failedQuestion = null;
  $('question').value = '';
  showChat();
  const entry = await asked;
  if (entry.state === 'stopped') return; // the late reply is dropped; 停止 showed the rest
  // Back in the box to send again, unless something new was typed meanwhile (see
  // startNewQuestion).
  if (entry.state === 'failed' && !$('question').value) {
    $('question').value = question;
    failedQuestion = question;
    if (document.activeElement === $('question')) $('question').select();
  }
  showChat();
  if (chosen === 'deepseek') showKeyState(); // the key may have been stored meanwhile
}

// Typing or pasting on after the failed question put back in the box starts a new question
// instead of adding to it; a change inside it (or deleting) edits it to send again. The box
// is emptied before the key's text goes in (an input method's too: its first key is
// "Process"); emptying it later, as the text goes in, loses that text in the engine.
function startNewQuestion(event) {
  const box = $('question');
  if (failedQuestion === null || box.value !== failedQuestion || box.selectionStart !== box.value.length) return;
  const typing = event.type === 'keydown' && !event.ctrlKey && !event.altKey && !event.metaKey
    && (event.key.length === 1 || event.key === 'Process' || event.keyCode === 229);
  if (typing || event.type === 'paste') box.value = '';
}

function stopAsking() {
  chatLog.stop();
  showChat();
}

// --- the plan, its pictures and print, the views and the 3D camera ----------------------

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
  plan = new PlanView($('plan-drawing'), { getSelection: () => selection, select, ...pieceDrag });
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
  if (event.defaultPrevented) return; // taken by the furniture list
  const ctrl = event.ctrlKey || event.metaKey;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  if (ctrl && !event.altKey) {
    const shortcuts = {
      s: () => saveDesign(event.shiftKey),
      o: () => !event.shiftKey && openDesign(),
      // Only when the keys reach the page; the app's menu usually takes them first and
      // sends kelvora:undo / kelvora:redo, or runs 全选 (see onSelectStart), instead.
      z: () => (event.shiftKey ? redo() : undo()),
      y: () => redo(),
      a: () => !event.shiftKey && selectAll(),
      d: () => !event.shiftKey && duplicateSelected(),
    };
    const action = shortcuts[key];
    // In a text field, Ctrl+Z/Y are the design's only in the design's own fields.
    const fieldKeeps = isTextField(target) && !'so'.includes(key) && !('zy'.includes(key) && isDesignField(target));
    if (!action || fieldKeeps) return;
    event.preventDefault();
    action();
    return;
  }
  if (key === 'Escape' && isDesignField(target)) {
    event.preventDefault();
    dropPendingEdit(target);
    return;
  }
  if (event.altKey || isTextField(target) || target.tagName === 'SELECT') return;
  const actions = {
    r: () => rotateSelected(event.shiftKey ? -TURN_DEG : TURN_DEG),
    ArrowLeft: () => moveSelected(-STEP_M, 0, event.shiftKey),
    ArrowRight: () => moveSelected(STEP_M, 0, event.shiftKey),
    ArrowUp: () => moveSelected(0, -STEP_M, event.shiftKey),
    ArrowDown: () => moveSelected(0, STEP_M, event.shiftKey),
    F2: () => withSelected(() => { showTab('furniture'); $('item-name').select(); }),
    Delete: deleteSelected,
    Escape: () => select(null),
  };
  const action = actions[key];
  if (!action) return;
  event.preventDefault();
  action();
}

// The app's 编辑 › 撤销/重做 (and their keys) arrive as these events; cancelling one tells
// the app that the page took it. In a text field other than the design's they are left to
// the field's own undo.
function onHistoryCommand(event) {
  const focused = document.activeElement;
  if ((isTextField(focused) && !isDesignField(focused)) || document.querySelector('dialog[open]')) return;
  event.preventDefault();
  if (event.type === 'kelvora:undo') undo();
  else redo();
}

// 编辑 › 全选 (and Ctrl+A) outside text fields selects every piece, not the page's text. The
// engine announces it as the start of a selection; one the mouse starts is left alone.
let pointerDown = false;
function onSelectStart(event) {
  if (pointerDown || isTextField(document.activeElement) || document.querySelector('dialog[open]')) return;
  event.preventDefault();
  selectAll();
}

// The furniture list as a listbox: arrows, Home and End move through it (selecting as they
// go, Shift extending from where the range started, Ctrl leaving the selection as it is),
// Space adds or takes out the piece at the cursor, Enter selects just it.
function onListKey(event) {
  const row = event.target.closest?.('li[role="option"]');
  if (!row || event.altKey) return;
  const ids = design.items.map((item) => item.id);
  const at = ids.indexOf(row.dataset.id);
  const moves = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: ids.length - 1 };
  const ctrl = event.ctrlKey || event.metaKey;
  if (event.key in moves) {
    const to = ids[Math.max(0, Math.min(ids.length - 1, moves[event.key]))];
    event.preventDefault();
    cursorId = to;
    if (event.shiftKey) {
      selection = selecting.range(design, anchorId ?? row.dataset.id, to);
      render();
    } else if (ctrl) {
      render();
    } else {
      select(to);
    }
  } else if (event.key === ' ' || event.key === 'Enter') {
    event.preventDefault();
    if (event.shiftKey) {
      selection = selecting.range(design, anchorId ?? row.dataset.id, row.dataset.id);
      render();
    } else {
      select(row.dataset.id, { add: event.key === ' ' });
    }
  }
}

function onListClick(event) {
  const removeId = event.target.dataset?.remove;
  const row = event.target.closest('li[role="option"]');
  if (removeId) {
    deleteItem(removeId);
  } else if (row && event.shiftKey) {
    cursorId = row.dataset.id;
    selection = selecting.range(design, anchorId ?? row.dataset.id, row.dataset.id);
    render();
  } else if (row) {
    select(row.dataset.id, { add: event.ctrlKey || event.metaKey });
  }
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
    button.dataset.kind = kind;
    button.addEventListener('click', () => addFurniture(kind));
    $('catalog').append(button);
  }
  const groups = $('catalog-room');
  for (const [group, label] of [['common', '常用'], ...Object.entries(ROOMS)]) groups.add(new Option(label, group));
  groups.addEventListener('change', () => showCatalog(groups.value));
  showCatalog('common');
  for (const tab of document.querySelectorAll('[role="tab"]')) {
    tab.addEventListener('click', () => showTab(tab.id.replace('tab-', '')));
  }
  $('items').addEventListener('click', onListClick);
  $('items').addEventListener('keydown', onListKey);
  // A click selects without taking the focus into the list, so that the arrow keys still
  // move what was clicked; the keyboard reaches the list with Tab. A field being typed in
  // is left (which enters its value) as with any click elsewhere.
  $('items').addEventListener('mousedown', (event) => {
    event.preventDefault();
    if (!$('items').contains(document.activeElement)) document.activeElement?.blur();
  });
  $('items').addEventListener('dblclick', () => $('item-name').select());
  $('item-name').addEventListener('change', renameSelected);
  for (const [field, label] of [['width', '宽度'], ['depth', '进深'], ['height', '高度']]) {
    $(`item-${field}`).addEventListener('change', () => resizeSelected(field, label));
    $(`room-${field}`).addEventListener('change', () => resizeRoom(field));
  }
  $('rotate').addEventListener('click', () => rotateSelected(TURN_DEG));
  for (const axis of ['x', 'z']) {
    $(`item-wall-${axis}`).addEventListener('change', () => withSelected((item) => {
      wallChoice.set(`${item.id}:${axis}`, $(`item-wall-${axis}`).value);
      $(`item-from-${axis}`).value = toCm(placing.wallDistance(design, item, $(`item-wall-${axis}`).value));
    }));
    $(`item-from-${axis}`).addEventListener('change', () => placeSelected(axis));
  }
  $('item-rotation').addEventListener('change', turnSelected);
  $('item-color').addEventListener('change', colorSelected);
  $('delete').addEventListener('click', deleteSelected);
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
  for (const type of ['cut', 'copy', 'paste']) {
    document.addEventListener(type, onClipboard);
    document.addEventListener(`before${type}`, onBeforeClipboard);
  }
  document.addEventListener('selectstart', onSelectStart);
  document.addEventListener('pointerdown', () => { pointerDown = true; }, { capture: true });
  document.addEventListener('pointerup', () => { pointerDown = false; }, { capture: true });
  document.addEventListener('pointercancel', () => { pointerDown = false; }, { capture: true });
  $('save-dialog').addEventListener('close', () => $('save-name').blur());

  $('ask').addEventListener('click', askAssistant);
  $('stop').addEventListener('click', stopAsking);
  $('clear-chat').addEventListener('click', () => {
    chatLog.clear();
    showChat();
  });
  $('question').addEventListener('keydown', startNewQuestion);
  $('question').addEventListener('paste', startNewQuestion);
  $('question').addEventListener('input', () => { failedQuestion = null; });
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

  // Dragging pieces in either view is the same change: one undo step when it ends. A single
  // piece snaps onto walls and neighbours' edges unless `free` (Shift); a selection moves as one.
  const pieceDrag = {
    dragStart() {
      dragBefore = structuredClone(design);
    },
    drag(id, x, z, free = false) {
      const item = designs.findItem(design, id);
      if (!item || !selection.includes(id)) return;
      const items = selectedItems();
      if (items.length === 1) {
        const to = free ? { x, z } : placing.snapPosition(design, item, x, z);
        designs.moveItem(design, item, to.x, to.z);
      } else {
        selecting.moveTogether(design, items, x - item.x, z - item.z);
      }
      for (const each of items) {
        view?.place(each);
        plan?.place(each);
      }
      if (items.length === 1) {
        $('item-place').textContent = `位置 ${item.x.toFixed(2)}, ${item.z.toFixed(2)} 米，旋转 ${item.rotation}°`;
        showPlacement();
      }
    },
    dragEnd() {
      const items = selectedItems();
      if (dragBefore && items.length > 0 && history.record(dragBefore, design, `移动${selecting.subject(items)}`)) persist();
      dragBefore = null;
      render();
    },
  };
  try {
    view = new RoomView($('view'), {
      // Pressing a piece of a selection keeps the selection, to drag it all.
      select(id, options) {
        if (id === null || options?.add || !selection.includes(id)) select(id, options);
      },
      ...pieceDrag,
    });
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
