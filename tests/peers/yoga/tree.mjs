// Builds peer library trees from the JSON node format that tests/UI/FlexPeer.h
// reads too: {"s": style, "c": [children], "m": [naturalWidth,
// naturalHeight]}; "m" gives the node the measure callback both sides share.
// Used by layout.mjs (the tests) and time.mjs (bench/flex_layout).
import Yoga from 'yoga-layout';

export { Yoga };

function applyLength(node, spec, points, percent, auto) {
  const [value, unit] = spec;
  if (unit === 1) node[points](value);
  else if (unit === 2) node[percent](value);
  else if (unit === 3 && auto) node[auto]();
}

function applyEdges(node, list, points, percent, auto) {
  for (const [edge, value, unit = 1] of list) {
    if (unit === 1) node[points](edge, value);
    else if (unit === 2) node[percent](edge, value);
    else if (unit === 3 && auto) node[auto](edge);
  }
}

function measureWith(natural) {
  const [nw, nh] = natural;
  return (width, widthMode, height, heightMode) => {
    let w = nw;
    if (widthMode === Yoga.MEASURE_MODE_EXACTLY) w = width;
    else if (widthMode === Yoga.MEASURE_MODE_AT_MOST) w = Math.min(width, nw);
    let h = w > 0 ? (nh * nw) / w : nh;
    if (heightMode === Yoga.MEASURE_MODE_EXACTLY) h = height;
    else if (heightMode === Yoga.MEASURE_MODE_AT_MOST) h = Math.min(height, h);
    return { width: w, height: h };
  };
}

export function build(config, spec) {
  const node = Yoga.Node.create(config);
  const s = spec.s || {};
  if ('fd' in s) node.setFlexDirection(s.fd);
  if ('jc' in s) node.setJustifyContent(s.jc);
  if ('ai' in s) node.setAlignItems(s.ai);
  if ('as' in s) node.setAlignSelf(s.as);
  if ('ac' in s) node.setAlignContent(s.ac);
  if ('pt' in s) node.setPositionType(s.pt);
  if ('fw' in s) node.setFlexWrap(s.fw);
  if ('dp' in s) node.setDisplay(s.dp);
  if ('dir' in s) node.setDirection(s.dir);
  if ('fl' in s) node.setFlex(s.fl);
  if ('fg' in s) node.setFlexGrow(s.fg);
  if ('fs' in s) node.setFlexShrink(s.fs);
  if ('ar' in s) node.setAspectRatio(s.ar);
  if ('fb' in s) applyLength(node, s.fb, 'setFlexBasis', 'setFlexBasisPercent', 'setFlexBasisAuto');
  if ('w' in s) applyLength(node, s.w, 'setWidth', 'setWidthPercent', 'setWidthAuto');
  if ('h' in s) applyLength(node, s.h, 'setHeight', 'setHeightPercent', 'setHeightAuto');
  if ('minw' in s) applyLength(node, s.minw, 'setMinWidth', 'setMinWidthPercent');
  if ('maxw' in s) applyLength(node, s.maxw, 'setMaxWidth', 'setMaxWidthPercent');
  if ('minh' in s) applyLength(node, s.minh, 'setMinHeight', 'setMinHeightPercent');
  if ('maxh' in s) applyLength(node, s.maxh, 'setMaxHeight', 'setMaxHeightPercent');
  if ('mg' in s) applyEdges(node, s.mg, 'setMargin', 'setMarginPercent', 'setMarginAuto');
  if ('pd' in s) applyEdges(node, s.pd, 'setPadding', 'setPaddingPercent');
  if ('ps' in s) applyEdges(node, s.ps, 'setPosition', 'setPositionPercent');
  if ('bd' in s) for (const [edge, value] of s.bd) node.setBorder(edge, value);
  if ('gp' in s) applyEdges(node, s.gp, 'setGap', 'setGapPercent');
  if (spec.m) node.setMeasureFunc(measureWith(spec.m));
  (spec.c || []).forEach((child, i) => node.insertChild(build(config, child), i));
  return node;
}
