// The design file format and the edits' rules, run with `node --test`.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as designs from '../js/design.js';

const saved = (items, room = { width: 6, depth: 5, height: 2.6 }) =>
  JSON.stringify({ format: 'kelvora-room', version: 1, room, items });
const sofa = { kind: 'sofa', name: '沙发', x: 1.5, z: -0.5, rotation: 90 };

test('a saved design opens as it was saved', () => {
  const design = designs.parseDesign(saved([sofa, { ...sofa, kind: 'plant', name: '  绿植 ', rotation: -90 }]));
  assert.equal(designs.serializeDesign(design), JSON.stringify(JSON.parse(saved([
    sofa, { ...sofa, kind: 'plant', name: '绿植', rotation: 270 }])), null, 2));
});

test('files that are not a complete design are refused with the reason', () => {
  const cases = [
    ['', '不是有效的 JSON'],
    ['{"format": "kelvora-room", "items": [', '不是有效的 JSON'],
    ['[]', '不是房间设计文件'],
    ['null', '不是房间设计文件'],
    ['{"name": "shopping list", "items": []}', '不是房间设计文件'],
    [saved([]).replace('"version":1', '"version":2'), '不支持的设计文件版本（2）'],
    [saved([]).replace('"version":1', '"version":"1"'), '不支持的设计文件版本（"1"）'],
    [saved([], { width: 6, depth: 5 }), '房间尺寸无效'],
    [saved([], { width: 0, depth: 5, height: 2.6 }), '房间尺寸无效'],
    [saved([], { width: '6', depth: 5, height: 2.6 }), '房间尺寸无效'],
    [saved([]).replace('"items":[]', '"items":{}'), '家具列表无效'],
    [saved([sofa, { ...sofa, kind: 'piano' }]), '第 2 件家具'],
    [saved([{ ...sofa, kind: 'toString' }]), '第 1 件家具'],
    [saved([{ ...sofa, name: '   ' }]), '第 1 件家具'],
    [saved([{ ...sofa, name: 'x'.repeat(41) }]), '第 1 件家具'],
    [saved([{ ...sofa, x: 3.01 }]), '第 1 件家具'],
    [saved([{ ...sofa, z: '0' }]), '第 1 件家具'],
    [saved([{ ...sofa, rotation: null }]), '第 1 件家具'],
    [saved(['sofa']), '第 1 件家具'],
  ];
  for (const [text, reason] of cases) {
    assert.throws(() => designs.parseDesign(text), (error) => {
      assert.ok(error instanceof designs.DesignError, text);
      assert.match(error.message, new RegExp(`^无法打开：.*${reason.replace(/[()]/g, '\\$&')}`), text);
      return true;
    });
  }
});

test('new items take the centre or the nearest free spot', () => {
  const design = designs.newDesign();
  const spots = ['sofa', 'chair', 'chair'].map((kind) => {
    const { x, z } = designs.addItem(design, kind);
    return [x, z];
  });
  assert.deepEqual(spots[0], [0, 0]);
  for (const [i, [x, z]] of spots.entries()) {
    assert.ok(Math.hypot(x, z) < 1, `item ${i} near the centre`);
    for (const [u, w] of spots.slice(0, i)) assert.ok(Math.hypot(x - u, z - w) >= 0.6, `item ${i} apart`);
  }
});

test('items stay between the walls, turned or not', () => {
  const design = designs.newDesign(); // 6 m by 5 m
  const item = designs.addItem(design, 'sofa'); // 2.0 m by 0.9 m
  designs.moveItem(design, item, 10, -10);
  assert.deepEqual([item.x, item.z], [2, -2.05]);
  designs.rotateItem(design, item, 90);
  assert.deepEqual([item.x, item.z, item.rotation], [2, -1.5, 90]);
  designs.rotateItem(design, item, -135);
  assert.equal(item.rotation, 315);
  designs.moveItem(design, item, 0.123456, -0.004);
  assert.deepEqual([item.x, item.z], [0.12, 0]);
});

test('names are trimmed and must be neither empty nor overlong', () => {
  assert.equal(designs.checkName('  窗边沙发 '), '窗边沙发');
  assert.throws(() => designs.checkName(' \t'), /名称不能为空/);
  assert.throws(() => designs.checkName('长'.repeat(41)), /名称太长/);
  assert.equal(designs.checkName('长'.repeat(40)), '长'.repeat(40));
});
