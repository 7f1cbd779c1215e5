// The page: wires the design, the 3D view, the panel and the assistant together.
// Every change goes through commit(), which keeps the design in web storage so that the
// design in progress is there again after a restart.
import { CATALOG, KINDS } from './catalog.js';
import * as designs from './design.js';
import * as assistant from './assistant.js';
import { RoomView } from './room_view.js';

const DESIGN_KEY = 'kelvora.room-design';
const LOCAL_MODEL_KEY = 'kelvora.local-model';
const MAX_FILE_BYTES = 5 * 1024 * 1024;
const SAVE_NAME = '房间设计.json';
const STEP_M = 0.1;
const TURN_DEG = 45;

const $ = (id) => document.getElementById(id);
const messageOf = (error) => (error instanceof Error ? error.message : String(error));

let design = restoreDesign();
let selectedId = null;
let view = null;
let storageWarned = false;
let lastDownloadUrl = null;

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

function persist() {
  try {
    localStorage.setItem(DESIGN_KEY, designs.serializeDesign(design));
  } catch (error) {
    if (!storageWarned) alert(`无法在本机保存设计：${messageOf(error)}`);
    storageWarned = true;
  }
}

const selected = () => (selectedId === null ? null : designs.findItem(design, selectedId));

function showSelection() {
  const item = selected();
  $('selection').textContent = item
    ? `已选中：${item.name}（${CATALOG[item.kind].label}，位置 ${item.x.toFixed(2)}, ${item.z.toFixed(2)} 米，旋转 ${item.rotation}°）`
    : `房间里有 ${design.items.length} 件家具，未选中。`;
  for (const id of ['rotate', 'rename', 'delete']) $(id).disabled = !item;
}

function render() {
  view?.show(design, selectedId);
  showSelection();
}

function commit() {
  persist();
  render();
}

function select(id) {
  selectedId = id;
  render();
}

// --- editing -------------------------------------------------------------------------

function addFurniture() {
  selectedId = designs.addItem(design, $('kind').value).id;
  commit();
}

function rotateSelected(degrees) {
  const item = selected();
  if (!item) return;
  designs.rotateItem(design, item, degrees);
  commit();
}

function moveSelected(dx, dz) {
  const item = selected();
  if (!item) return;
  designs.moveItem(design, item, item.x + dx, item.z + dz);
  commit();
}

function renameSelected() {
  const item = selected();
  if (!item) return;
  const answer = prompt('家具的新名称：', item.name);
  if (answer === null) return;
  try {
    item.name = designs.checkName(answer);
  } catch (error) {
    alert(messageOf(error));
    return;
  }
  commit();
}

function deleteSelected() {
  const item = selected();
  if (!item || !confirm(`删除“${item.name}”？`)) return;
  designs.removeItem(design, item.id);
  selectedId = null;
  commit();
}

function startNewDesign() {
  if (design.items.length > 0 && !confirm('清空当前设计，重新开始？')) return;
  design = designs.newDesign();
  selectedId = null;
  commit();
}

// --- files ---------------------------------------------------------------------------

function saveDesign() {
  // The previous link's blob is released only now: its download may still be reading it.
  if (lastDownloadUrl) URL.revokeObjectURL(lastDownloadUrl);
  const blob = new Blob([`${designs.serializeDesign(design)}\n`], { type: 'application/json' });
  lastDownloadUrl = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = lastDownloadUrl;
  link.download = SAVE_NAME;
  document.body.append(link);
  link.click();
  link.remove();
}

// Replaces the design only with a file that reads as a complete design.
async function openChosenFile() {
  const input = $('file');
  const file = input.files[0];
  input.value = ''; // so that choosing the same file again is noticed
  if (!file) return;
  if (file.size > MAX_FILE_BYTES) {
    alert('无法打开：文件太大，不像是房间设计文件。');
    return;
  }
  let opened;
  try {
    opened = designs.parseDesign(await file.text());
  } catch (error) {
    alert(error instanceof designs.DesignError ? error.message : `无法读取文件：${messageOf(error)}`);
    return;
  }
  design = opened;
  selectedId = null;
  commit();
}

// --- assistant -----------------------------------------------------------------------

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

async function askAssistant() {
  const question = $('question').value.trim();
  if (!question) {
    alert('请先输入要问的问题。');
    return;
  }
  const service = document.querySelector('input[name="service"]:checked').value;
  const model = service === 'deepseek' ? assistant.CLOUD_MODEL : $('local-model').value.trim();
  if (!model) {
    alert('请填写本机模型名。');
    return;
  }
  const context = $('attach').checked ? designs.serializeDesign(design) : null;
  const answer = $('answer');
  $('ask').disabled = true;
  answer.className = 'pending';
  answer.textContent = '正在等待回答……';
  try {
    answer.textContent = await assistant.ask(service, assistant.buildRequest(model, question, context));
    answer.className = '';
  } catch (error) {
    answer.textContent = messageOf(error);
    answer.className = 'error';
  } finally {
    $('ask').disabled = false;
  }
  if (service === 'deepseek') showKeyState(); // the key may have been stored meanwhile
}

// --- wiring --------------------------------------------------------------------------

function onKey(event) {
  const target = event.target;
  if (event.ctrlKey || event.altKey || event.metaKey || target.isContentEditable
      || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName)) return;
  const actions = {
    r: () => rotateSelected(TURN_DEG),
    R: () => rotateSelected(-TURN_DEG),
    ArrowLeft: () => moveSelected(-STEP_M, 0),
    ArrowRight: () => moveSelected(STEP_M, 0),
    ArrowUp: () => moveSelected(0, -STEP_M),
    ArrowDown: () => moveSelected(0, STEP_M),
    F2: renameSelected,
    Delete: deleteSelected,
    Escape: () => select(null),
  };
  const action = actions[event.key];
  if (!action) return;
  event.preventDefault();
  action();
}

function start() {
  for (const kind of KINDS) $('kind').add(new Option(CATALOG[kind].label, kind));
  $('add').addEventListener('click', addFurniture);
  $('rotate').addEventListener('click', () => rotateSelected(TURN_DEG));
  $('rename').addEventListener('click', renameSelected);
  $('delete').addEventListener('click', deleteSelected);
  $('new').addEventListener('click', startNewDesign);
  $('save').addEventListener('click', saveDesign);
  $('open').addEventListener('click', () => $('file').click());
  $('file').addEventListener('change', openChosenFile);
  $('ask').addEventListener('click', askAssistant);
  document.addEventListener('keydown', onKey);

  const localModel = $('local-model');
  localModel.value = localStorage.getItem(LOCAL_MODEL_KEY) ?? assistant.DEFAULT_LOCAL_MODEL;
  localModel.addEventListener('change', () => {
    localStorage.setItem(LOCAL_MODEL_KEY, localModel.value.trim());
  });

  try {
    view = new RoomView($('view'), {
      select,
      drag(id, x, z) {
        const item = designs.findItem(design, id);
        if (!item) return;
        designs.moveItem(design, item, x, z);
        view.place(item);
        showSelection();
      },
      dragEnd: persist,
    });
  } catch (error) {
    const failure = document.createElement('p');
    failure.className = 'failure';
    failure.textContent = `无法显示三维视图（WebGL）：${messageOf(error)}`;
    $('view').append(failure);
  }
  render();
  showKeyState();
}

start();
