import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as Changeset from '../../../src-web/static/editor/model/changeset.js';
import { AttributePool } from '../../../src-web/static/editor/model/attribpool.js';

const poolOf = (...pairs) => {
  const pool = new AttributePool();
  for (const p of pairs) pool.putAttrib(p);
  return pool;
};

const failsWith = (fn, message) => assert.throws(fn, (e) => {
  assert.equal(e.message, message);
  assert.equal(e.changesetError, true);
  return true;
});

describe('format', () => {
  test('an op is attribs, newline count, opcode and length in base 36', () => {
    const op = new Changeset.Op('+');
    op.chars = 51;
    op.lines = 2;
    op.attribs = '*0';
    assert.equal(op.toString(), '*0|2+1f');
    const keep = new Changeset.Op('=');
    keep.chars = 36;
    assert.equal(keep.toString(), '=10');
    assert.throws(() => new Changeset.Op().toString(), TypeError);
  });

  test('inserting one attributed character at the start of a six-character text', () => {
    const pool = poolOf(['author', 'u1']);
    const cs = Changeset.builder(6).insert('x', '*0').toString();
    assert.equal(cs, 'Z:6>1*0+1$x');
    assert.equal(Changeset.makeSplice('abcde\n', 0, 0, 'x', [['author', 'u1']], pool), cs);
    assert.deepEqual(Changeset.applyToAText(cs, Changeset.makeAText('abcde\n'), pool),
        { text: 'xabcde\n', attribs: '*0+1|1+6' });
  });

  test('the line marker example', () => {
    const pool = new AttributePool().fromJsonable({
      numToAttrib: { 0: ['author', 'me'], 1: ['insertorder', 'first'], 2: ['lmkr', '1'], 3: ['list', 'bullet1'] },
      nextNum: 4,
    });
    const author = [['author', 'me']];
    const marker = [['author', 'me'], ['insertorder', 'first'], ['lmkr', '1'], ['list', 'bullet1']];
    const cs = Changeset.builder(0).insert('Title\n', author, pool)
        .insert('*', marker, pool).insert('item\n', author, pool).toString();
    assert.equal(cs, 'Z:0>c*0|1+6*0*1*3*2+1*0|1+5$Title\n*item\n');
    const atext = Changeset.applyToAText(cs, { text: '', attribs: '' }, pool);
    assert.deepEqual(atext, { text: 'Title\n*item\n', attribs: '*0|1+6*0*1*3*2+1*0|1+5' });
    assert.deepEqual(Changeset.splitAttributionLines(atext.attribs, atext.text),
        ['*0|1+6', '*0*1*3*2+1*0|1+5']);
    assert.equal(pool.nextNum, 4);
  });

  test('unpack and pack', () => {
    const cases = [
      ['Z:6>1*0+1$x', { oldLen: 6, newLen: 7, ops: '*0+1', charBank: 'x' }],
      ['Z:a<3=2-3$', { oldLen: 10, newLen: 7, ops: '=2-3', charBank: '' }],
      ['Z:1>0$', { oldLen: 1, newLen: 1, ops: '', charBank: '' }],
      ['Z:0>3+3$$a$', { oldLen: 0, newLen: 3, ops: '+3', charBank: '$a$' }],
    ];
    for (const [cs, parts] of cases) {
      assert.deepEqual(Changeset.unpack(cs), parts);
      assert.equal(Changeset.pack(parts.oldLen, parts.newLen, parts.ops, parts.charBank), cs);
      assert.equal(Changeset.oldLen(cs), parts.oldLen);
      assert.equal(Changeset.newLen(cs), parts.newLen);
    }
    for (const bad of ['', 'Z:', 'Z:5', 'Z:5=1$', 'z:5>0$', 'X Z:5>0$', null, 42]) {
      failsWith(() => Changeset.unpack(bad), `Not a changeset: ${bad}`);
    }
  });

  test('ops are read lazily and a malformed piece names the rest', () => {
    const it = Changeset.deserializeOps('*0|1+2=3!=1');
    const first = it.next().value;
    assert.deepEqual({ ...first }, { opcode: '+', chars: 2, lines: 1, attribs: '*0' });
    assert.equal(it.next().value.opcode, '=');
    failsWith(() => it.next(), 'invalid operation: !=1');
    assert.deepEqual([...Changeset.deserializeOps('=1$+1')].length, 1);
    failsWith(() => [...Changeset.deserializeOps('*0')], 'invalid operation: *0');
    failsWith(() => [...Changeset.deserializeOps('+A')], 'invalid operation: +A');
  });
});

describe('canonical form', () => {
  test('the builder merges, splits newline runs and drops the identity tail', () => {
    const pool = poolOf(['author', 'a'], ['bold', 'true']);
    const cases = [
      [Changeset.builder(5).keep(1).keep(2).insert('a').insert('b'), 'Z:5>2=3+2$ab'],
      [Changeset.builder(0).insert('ab\ncd\nef'), 'Z:0>8|2+6+2$ab\ncd\nef'],
      [Changeset.builder(0).insert('ab').insert('\n').insert('c'), 'Z:0>4|1+3+1$ab\nc'],
      [Changeset.builder(0).insert('a', '*0').insert('b', '*1'), 'Z:0>2*0+1*1+1$ab'],
      [Changeset.builder(3).insert('x').remove(1), 'Z:3>0-1+1$x'],
      [Changeset.builder(4).remove(1).insert('x').remove(1).insert('y').keep(1), 'Z:4>0-2+2$xy'],
      [Changeset.builder(3).keep(1, 0, [['bold', 'true']], pool).keep(2), 'Z:3>0*1=1$'],
      [Changeset.builder(6).keepText('ab\ncd').insert('x'), 'Z:6>1|1=3=2+1$x'],
      [Changeset.builder(6).keepText('ab\n').keepText('cd\n'), 'Z:6>0$'],
      [Changeset.builder(6).removeText('b\nc'), 'Z:6<3|1-2-1$'],
      [Changeset.builder(4), 'Z:4>0$'],
    ];
    for (const [b, want] of cases) {
      const cs = b.toString();
      assert.equal(cs, want);
      assert.equal(Changeset.checkRep(cs), cs);
    }
  });

  test('identity', () => {
    assert.equal(Changeset.identity(1), 'Z:1>0$');
    assert.equal(Changeset.identity(100), 'Z:2s>0$');
    assert.equal(Changeset.isIdentity('Z:1>0$'), true);
    assert.equal(Changeset.isIdentity('Z:5>0*0=1$'), false);
    assert.equal(Changeset.isIdentity('Z:5>0-1+1$a'), false);
    assert.equal(Changeset.applyToText(Changeset.identity(1), 'x'), 'x');
  });

  test('the text "\\n" has the attribution "|1+1"', () => {
    assert.deepEqual(Changeset.makeAText('\n'), { text: '\n', attribs: '|1+1' });
    assert.deepEqual(Changeset.makeAText('ab\ncd\nef'), { text: 'ab\ncd\nef', attribs: '|2+6+2' });
    assert.deepEqual(Changeset.makeAText('x', '*0+1'), { text: 'x', attribs: '*0+1' });
    assert.deepEqual(Changeset.makeAText(''), { text: '', attribs: '' });
  });

  test('checkRep rejects malformed and non-canonical changesets with their texts', () => {
    const F = 'Failed assertion: ';
    const cases = [
      ['Z:2>0-3$', `${F}3 > 2 in Z:2>0-3$`],
      ['Z:2>0=3$', `${F}3 > 2 in Z:2>0=3$`],
      ['Z:0>2+2$a', `${F}Invalid changeset: not enough chars in charBank`],
      ['Z:0>2+2$a\n', `${F}Invalid changeset: number of newlines in insert op does not match the charBank`],
      ['Z:0>2|2+2$a\n', `${F}Invalid changeset: number of newlines in insert op does not match the charBank`],
      ['Z:0>2|1+2$\na', `${F}Invalid changeset: multiline insert op does not end with a newline`],
      ['Z:0>1+2$ab', `${F}2 > 1 in Z:0>1+2$ab`],
      ['Z:1<1=1$', `${F}1 > 0 in Z:1<1=1$`],
      ['Z:1>1$', `${F}Invalid changeset: claimed length does not match actual length`],
      ['Z:3<1-2$', `${F}Invalid changeset: claimed length does not match actual length`],
      ['Z:0>1+1$ab', `${F}Invalid changeset: excess characters in the charBank`],
      ['Z:2>0=2$', `${F}Invalid changeset: not in canonical form`],
      ['Z:0>2+1+1$ab', `${F}Invalid changeset: not in canonical form`],
      ['Z:1>0+1-1$a', `${F}Invalid changeset: not in canonical form`],
      ['Z:0>3+1|1+1+1$a\nb', `${F}Invalid changeset: not in canonical form`],
      ['Z:0>1|0+1$a', `${F}Invalid changeset: not in canonical form`],
      ['Z:1>0+0$', `${F}Invalid changeset: not in canonical form`],
      ['Z:01>0$', `${F}Invalid changeset: not in canonical form`],
      ['Z:1<0$', `${F}Invalid changeset: not in canonical form`],
      ['Z:1>0', `${F}Invalid changeset: not in canonical form`],
      ['Z:1>1+1!$a', 'invalid operation: !'],
      ['hello', 'Not a changeset: hello'],
    ];
    for (const [cs, message] of cases) failsWith(() => Changeset.checkRep(cs), message);
    for (const ok of ['Z:0>3|1+2+1$a\nb', 'Z:6>1*0+1$x', 'Z:5<2=1-2$', 'Z:0>2+2$$$']) {
      assert.equal(Changeset.checkRep(ok), ok);
    }
  });
});

describe('apply', () => {
  test('attributed text helpers', () => {
    const atext = Changeset.makeAText('ab\n', '*0+2|1+1');
    const clone = Changeset.cloneAText(atext);
    assert.deepEqual(clone, atext);
    assert.notEqual(clone, atext);
    const target = { text: '', attribs: '', other: 1 };
    Changeset.copyAText(atext, target);
    assert.deepEqual(target, { text: 'ab\n', attribs: '*0+2|1+1', other: 1 });
    assert.deepEqual([...Changeset.opsFromAText(atext)].map(String), ['*0+2', '|1+1']);
    assert.throws(() => [...Changeset.opsFromAText({ text: 'a', attribs: '=1' })], /attribution holds a '=' op/);
  });

  test('applyToAttribution checks the attribution it is given', () => {
    const F = 'Failed assertion: ';
    failsWith(() => Changeset.applyToAttribution('Z:3>0*0=1$', '|1+2', poolOf(['bold', 'true'])),
        `${F}mismatched apply: attribution of 2 chars / 3`);
    failsWith(() => Changeset.applyToAttribution('Z:1>0$', '|1+2', new AttributePool()),
        `${F}mismatched apply: attribution of 2 chars / 1`);
    failsWith(() => Changeset.applyToAttribution('Z:2>0$', '=2', new AttributePool()),
        `${F}attribution holds a '=' op: =2`);
    failsWith(() => Changeset.applyToText('Z:1>0$', null), `${F}mismatched apply: null is not a text`);
  });

  test('applyToText checks the text it is given', () => {
    const F = 'Failed assertion: ';
    failsWith(() => Changeset.applyToText('Z:3>0$', 'ab'), `${F}mismatched apply: 2 / 3`);
    failsWith(() => Changeset.applyToText('Z:3>0|1=2$', 'abc'),
        `${F}= of 2 chars with 1 newlines does not match the text at 0`);
    failsWith(() => Changeset.applyToText('Z:3<2-2$', 'a\nc'),
        `${F}- of 2 chars with 0 newlines does not match the text at 0`);
    assert.equal(Changeset.applyToText('Z:3<1=1|1-1$', 'a\nc'), 'ac');
    failsWith(() => Changeset.applyToText('Z:3<1=1-1$', 'a\nc'),
        `${F}- of 1 chars with 0 newlines does not match the text at 1`);
  });
});

describe('splice, compose and follow', () => {
  test('makeSplice keeps, removes and inserts, clamping to the text', () => {
    const pool = poolOf(['bold', 'true']);
    const text = 'ab\ncd\n';
    const cases = [
      [[text, 1, 3, 'X'], 'Z:6<2=1|1-2-1+1$X', 'aXd\n'],
      [[text, 0, 0, ''], 'Z:6>0$', text],
      [[text, 4, 99, ''], 'Z:6<2|1=3=1|1-2$', 'ab\nc'],
      [[text, -5, 1, 'Z'], 'Z:6>0-1+1$Z', 'Zb\ncd\n'],
      [[text, 99, 0, 'e\n'], 'Z:6>2|2=6|1+2$e\n', 'ab\ncd\ne\n'],
      [[text, 3, 0, 'x', [['bold', 'true']], pool], 'Z:6>1|1=3*0+1$x', 'ab\nxcd\n'],
    ];
    for (const [args, want, after] of cases) {
      const cs = Changeset.makeSplice(...args);
      assert.equal(cs, want);
      Changeset.checkRep(cs);
      assert.equal(Changeset.applyToText(cs, text), after);
    }
  });

  test('compose merges two edits and cancels what the second removes', () => {
    const pool = poolOf(['bold', 'true'], ['bold', '']);
    const text = 'abc\n';
    const ins = Changeset.makeSplice(text, 1, 0, 'XY', '*0');
    const del = Changeset.makeSplice('aXYbc\n', 1, 2, '');
    assert.equal(Changeset.compose(ins, del, pool), 'Z:4>0$');
    // inserted bold, then un-bolded: the composite inserts plain text
    const unbold = Changeset.builder(6).keep(1).keep(2, 0, '*1').toString();
    const both = Changeset.compose(ins, unbold, pool);
    assert.equal(both, 'Z:4>2=1+2$XY');
    // bold set and removed again on kept text stays a removal
    const setBold = Changeset.builder(4).keep(2, 0, '*0').toString();
    const unboldKept = Changeset.builder(4).keep(2, 0, '*1').toString();
    assert.equal(Changeset.compose(setBold, unboldKept, pool), 'Z:4>0*1=2$');
    failsWith(() => Changeset.compose(ins, ins, pool),
        'Failed assertion: mismatched composition of two changesets: 6 / 4');
  });

  test('follow orders two insertions at one place', () => {
    const pool = poolOf(['insertorder', 'first'], ['author', 'a']);
    const text = 'ab\n';
    const at1 = (s, attribs = '') => Changeset.makeSplice(text, 1, 0, s, attribs);
    const cases = [
      ['plain, cs1 first', at1('X'), at1('Y'), false, 'aXYb\n'],
      ['plain, reversed', at1('X'), at1('Y'), true, 'aYXb\n'],
      ['insertorder first on cs2', at1('X'), at1('Y', '*0'), false, 'aYXb\n'],
      ['insertorder first on cs1', at1('X', '*0'), at1('Y'), true, 'aXYb\n'],
      ['both first: next rule', at1('X', '*0'), at1('Y', '*0'), true, 'aYXb\n'],
      ['newline goes after', at1('\nX'), at1('Y'), false, 'aY\nXb\n'],
      ['newline goes after, reversed', at1('X'), at1('\nY'), true, 'aX\nYb\n'],
      ['insertorder beats newline', at1('X'), at1('\nY', '*0*1'), false, 'a\nYXb\n'],
    ];
    for (const [name, a, b, reverse, want] of cases) {
      const bPrime = Changeset.follow(a, b, reverse, pool);
      Changeset.checkRep(bPrime);
      const viaA = Changeset.applyToText(bPrime, Changeset.applyToText(a, text));
      assert.equal(viaA, want, name);
      const aPrime = Changeset.follow(b, a, !reverse, pool);
      assert.equal(Changeset.applyToText(aPrime, Changeset.applyToText(b, text)), want, `${name} (other side)`);
    }
  });

  test('where both set one key on one character the larger value wins', () => {
    const pool = poolOf(['color', 'red'], ['color', 'blue'], ['bold', 'true'], ['bold', '']);
    const atext = Changeset.makeAText('ab\n');
    const paint = (attribs) => Changeset.builder(3).keep(1, 0, attribs).toString();
    const cases = [
      ['red vs blue', '*0', '*1', [['color', 'red']]],
      ['setting beats removing', '*3', '*2', [['bold', 'true']]],
      ['same value', '*2', '*2', [['bold', 'true']]],
      ['other keys pass', '*0', '*2', [['bold', 'true'], ['color', 'red']]],
    ];
    for (const [name, x, y, want] of cases) {
      for (const [a, b] of [[paint(x), paint(y)], [paint(y), paint(x)]]) {
        const after = Changeset.applyToAText(Changeset.compose(a, Changeset.follow(a, b, false, pool), pool), atext, pool);
        const op = Changeset.deserializeOps(after.attribs).next().value;
        const pairs = [...op.attribs.matchAll(/\*([0-9a-z]+)/g)].map(([, n]) => pool.getAttrib(parseInt(n, 36)));
        assert.deepEqual(pairs, want, name);
      }
    }
  });

  test('follow refuses changesets of different texts', () => {
    failsWith(() => Changeset.follow('Z:1>0$', 'Z:2>0$', false, new AttributePool()),
        'Failed assertion: mismatched follow - cannot transform cs1 on top of cs2: 1 / 2');
  });
});

describe('pools', () => {
  test('translation renumbers into the target pool and leaves the bank alone', () => {
    const from = poolOf(['a', '1'], ['b', '2'], ['c', '3']);
    const to = poolOf(['c', '3'], ['x', 'y']);
    const cs = 'Z:0>4*0*2+2*1+2$*0*1';
    assert.equal(Changeset.moveOpsToNewPool(cs, from, to), 'Z:0>4*2*0+2*3+2$*0*1');
    assert.deepEqual(to.getAttrib(2), ['a', '1']);
    assert.deepEqual(to.getAttrib(3), ['b', '2']);
    // an attribution has no header and no bank
    assert.equal(Changeset.moveOpsToNewPool('*1|1+3', from, to), '*3|1+3');
  });

  test('a number the source pool lacks is dropped', () => {
    const from = poolOf(['a', '1']);
    const to = new AttributePool();
    assert.equal(Changeset.moveOpsToNewPool('Z:0>1*5+1$q', from, to), 'Z:0>1+1$q');
    assert.equal(to.nextNum, 0);
    // what the drop makes mergeable is merged, an emptied tail keep goes
    assert.equal(Changeset.moveOpsToNewPool('Z:0>2*0*5+1*0+1$qr', from, to), 'Z:0>2*0+2$qr');
    assert.equal(Changeset.moveOpsToNewPool('Z:3>1+1*5=2$q', from, to), 'Z:3>1+1$q');
    assert.equal(Changeset.moveOpsToNewPool('*0+1*5*0+1', from, to), '*0+2');
  });

  test('prepareForWire numbers attributes in order of first use', () => {
    const pool = poolOf(['k0', 'v'], ['k1', 'v'], ['k2', 'v'], ['k3', 'v'], ['k4', 'v'], ['k5', 'v']);
    const cs = 'Z:0>3*5+1*2*5+1*3+1$abc';
    const { translated, pool: wire } = Changeset.prepareForWire(cs, pool);
    assert.equal(translated, 'Z:0>3*0+1*1*0+1*2+1$abc');
    assert.deepEqual(wire.toJsonable(), {
      numToAttrib: { 0: ['k5', 'v'], 1: ['k2', 'v'], 2: ['k3', 'v'] }, nextNum: 3,
    });
    assert.equal(Changeset.moveOpsToNewPool(translated, wire, pool), cs);
  });

  test('attribute lookups read through the pool', () => {
    const pool = poolOf(['author', 'me'], ['list', 'bullet2'], ['lmkr', '1']);
    const op = Changeset.deserializeOps('*0*1*2+1').next().value;
    assert.equal(Changeset.opAttributeValue(op, 'list', pool), 'bullet2');
    assert.equal(Changeset.opAttributeValue(op, 'heading', pool), '');
    assert.equal(Changeset.attribsAttributeValue('', 'list', pool), '');
    assert.throws(() => Changeset.attribsAttributeValue('*9', 'author', pool),
        { message: 'attribute 9 does not exist in pool' });
    const isMarker = Changeset.attributeTester(['lmkr', '1'], pool);
    assert.equal(isMarker('*0*1*2'), true);
    assert.equal(isMarker('*0*1'), false);
    assert.equal(isMarker('*20'), false); // "*2" followed by another digit is number 72
    assert.equal(Changeset.attributeTester(['lmkr', '2'], pool)('*0*1*2'), false);
    assert.equal(Changeset.makeAttribsString('+', [['list', 'bullet2'], ['author', 'me'], ['bold', '']], pool), '*0*1');
    assert.equal(Changeset.makeAttribsString('=', [['bold', '']], pool), '*3');
    assert.equal(Changeset.makeAttribsString('=', '*7', pool), '*7');
  });
});

describe('lines', () => {
  const pool = poolOf(['author', 'a'], ['bold', 'true'], ['lmkr', '1']);
  const atext = { text: 'ab\n*cd\nef', attribs: '*0|1+3*2+1*0*1|1+3+2' };

  test('text and attribution split into lines and join back', () => {
    assert.deepEqual(Changeset.splitTextLines(atext.text), ['ab\n', '*cd\n', 'ef']);
    assert.deepEqual(Changeset.splitTextLines('\n\n'), ['\n', '\n']);
    assert.deepEqual(Changeset.splitTextLines(''), []);
    const alines = Changeset.splitAttributionLines(atext.attribs, atext.text);
    assert.deepEqual(alines, ['*0|1+3', '*2+1*0*1|1+3', '+2']);
    assert.equal(Changeset.joinAttributionLines(alines), atext.attribs);
    assert.deepEqual(Changeset.splitAttributionLines('|3+6', 'a\nbc\n\n'), ['|1+2', '|1+3', '|1+1']);
    assert.equal(Changeset.joinAttributionLines(['|1+2', '|1+3', '|1+1']), '|3+6');
  });

  test('mutating lines in place matches applying to the whole text', () => {
    const edits = [
      Changeset.makeSplice(atext.text, 1, 3, 'X\nY'),
      Changeset.makeSplice(atext.text, 0, 0, 'new\n', '*0'),
      Changeset.makeSplice(atext.text, 9, 0, '\ntail'),
      Changeset.makeSplice(atext.text, 2, 1, ''),
      Changeset.builder(9).keepText('ab\n*').keep(2, 0, '*1').toString(),
      Changeset.builder(9).keepText(atext.text, '*1').toString(),
    ];
    for (const cs of edits) {
      const after = Changeset.applyToAText(cs, atext, pool);
      const lines = Changeset.splitTextLines(atext.text);
      Changeset.mutateTextLines(cs, lines);
      assert.deepEqual(lines, Changeset.splitTextLines(after.text), cs);
      const alines = Changeset.splitAttributionLines(atext.attribs, atext.text);
      Changeset.mutateAttributionLines(cs, alines, pool);
      assert.deepEqual(alines, Changeset.splitAttributionLines(after.attribs, after.text), cs);
    }
    assert.throws(() => Changeset.mutateTextLines('Z:3>0$', ['ab\n', 'c']), /mismatched apply: 4 \/ 3/);
  });

  test('subattribution cuts an attribution', () => {
    const astr = '*0|1+3*2+1*0*1|1+3+2';
    assert.equal(Changeset.subattribution(astr, 0), astr);
    assert.equal(Changeset.subattribution(astr, 1, 5), '*0|1+2*2+1*0*1+1');
    assert.equal(Changeset.subattribution(astr, 4, 7), '*0*1|1+3');
    assert.equal(Changeset.subattribution(astr, 5, 6), '*0*1+1');
    assert.equal(Changeset.subattribution(astr, 9), '');
    assert.throws(() => Changeset.subattribution('|2+6', 1, 5), /needs the text/);
    assert.equal(Changeset.subattribution('|2+6', 1, 5, 'a\nb\nc\n'), '|2+4');
    assert.equal(Changeset.subattribution('|2+6', 2, 4, 'a\nb\nc\n'), '|1+2');
  });

  test('inverse restores text and attributes', () => {
    const lines = Changeset.splitTextLines(atext.text);
    const alines = Changeset.splitAttributionLines(atext.attribs, atext.text);
    const cases = [
      Changeset.makeSplice(atext.text, 1, 4, 'Z', '*1'),
      Changeset.builder(9).keepText(atext.text, '*1').toString(),
      Changeset.builder(9).keepText('ab\n*').keepText('cd\n', [['bold', '']], pool).toString(),
      // whole lines removed (all of them, or from the second on) come back
      // with their runs
      Changeset.builder(9).removeText(atext.text).insert('q\n').toString(),
      Changeset.builder(9).keepText('ab\n').removeText(atext.text.slice(3)).toString(),
    ];
    for (const cs of cases) {
      const after = Changeset.applyToAText(cs, atext, pool);
      const inv = Changeset.inverse(cs, lines, alines, pool);
      Changeset.checkRep(inv);
      assert.deepEqual(Changeset.applyToAText(inv, after, pool), atext, cs);
    }
    // line accessor objects serve as well as arrays
    const get = (arr) => ({ length: arr.length, get: (i) => arr[i] });
    const cs = cases[0];
    assert.equal(Changeset.inverse(cs, get(lines), get(alines), pool), Changeset.inverse(cs, lines, alines, pool));
  });
});

describe('characterRangeFollow', () => {
  test('a range moves with insertions and shrinks with removals', () => {
    const text = 'abcdefgh\n';
    const cases = [
      // [changeset, start, end, insertionsAfter, want]
      [Changeset.makeSplice(text, 0, 0, 'XY'), 2, 4, false, [4, 6]],
      [Changeset.makeSplice(text, 2, 0, 'XY'), 2, 4, false, [4, 6]],
      [Changeset.makeSplice(text, 2, 0, 'XY'), 2, 4, true, [2, 6]],
      [Changeset.makeSplice(text, 4, 0, 'XY'), 2, 4, true, [2, 4]],
      [Changeset.makeSplice(text, 4, 0, 'XY'), 2, 4, false, [2, 6]],
      [Changeset.makeSplice(text, 6, 0, 'XY'), 2, 4, false, [2, 4]],
      [Changeset.makeSplice(text, 1, 2, ''), 2, 4, false, [1, 2]],
      [Changeset.makeSplice(text, 3, 4, ''), 2, 5, false, [2, 3]],
      [Changeset.makeSplice(text, 1, 5, 'Q'), 2, 4, true, [1, 1]],
      [Changeset.makeSplice(text, 1, 5, 'Q'), 2, 4, false, [2, 2]],
    ];
    for (const [cs, s, e, after, want] of cases) {
      assert.deepEqual(Changeset.characterRangeFollow(cs, s, e, after), want, `${cs} ${s}-${e}`);
    }
  });
});
