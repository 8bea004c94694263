// The page's touch screen: a finger on the picture steers and fires, on-screen keys stand in for
// the keyboard, and a text input brings up the phone's own keyboard when the game asks for a name.
//
// Runs inside the program's script (emcc --pre-js), after page.js. A finger's horizontal motion
// steers the ship as the held mouse does; a finger lifted near where it went down is a left
// click; two fingers down and up together, without moving, are a right click. The keys show on a
// device whose main pointer is coarse, and on any other from its first touch; until then the
// page is the mouse and keyboard page it always was.
var zalkeTouch = (() => {
  const tapSlop = 10;  // CSS pixels a finger may wander and still tap
  const twoFingerTapMs = 500;  // from the first finger down to the last one up
  const leftButton = 0;
  const rightButton = 1;
  const escape = 0x1B;
  const enter = 0x0D;
  const backspace = 0x08;
  // What the on-screen keys send: a code point for the keyboard, or a button for the mouse. The
  // any key is Space: one tap too many before a name types a blank, where Enter would end it.
  const keys = [
    { label: 'Any key', key: 0x20, span: 'touch-any' },
    ...Array.from('123456789', (digit) => ({ label: digit, key: digit.codePointAt(0) })),
    { label: 'Esc', key: escape },
    { label: 'Right button', button: rightButton, span: 'touch-right' },
  ];

  let ready = false;  // the program runs and takes input
  let panel = null;
  let buttons = null;
  let typing = null;
  let text = null;
  let shown = false;
  let textWanted = false;
  let typed = [];  // the text input's characters as the game has been sent them
  const fingers = new Map();  // pointerId: { x, startX, startY, moved }
  let steering = null;  // the finger that steers: the first one down of those still down
  let gesture = null;  // the fingers since the last time none was down: { start, most, moved }

  const element = (id) => document.getElementById(id);

  function sendKey(codePoint) {
    if (ready) Module['_zalke_touch_key'](codePoint);
  }

  function click(button) {
    if (ready) Module['_zalke_touch_click'](button);
  }

  function steer(dx) {
    if (ready && dx !== 0) Module['_zalke_touch_move'](dx);
  }

  function show() {
    if (shown || !panel) return;
    shown = true;
    panel.hidden = false;
    window.dispatchEvent(new Event('resize'));  // the picture fits the room the keys leave it
  }

  function onFingerDown(event) {
    if (event.pointerType !== 'touch') return;
    event.preventDefault();  // no mouse events after it, so no pointer lock and no second click
    show();
    if (textWanted) return;
    if (!gesture) gesture = { start: event.timeStamp, most: 0, moved: false };
    fingers.set(event.pointerId, { x: event.clientX, startX: event.clientX,
      startY: event.clientY, moved: false });
    gesture.most = Math.max(gesture.most, fingers.size);
    if (steering === null) steering = event.pointerId;
  }

  function onFingerMove(event) {
    const finger = fingers.get(event.pointerId);
    if (!finger) return;
    event.preventDefault();
    if (event.pointerId === steering) steer(event.clientX - finger.x);
    finger.x = event.clientX;
    if (Math.hypot(event.clientX - finger.startX, event.clientY - finger.startY) > tapSlop) {
      finger.moved = true;
      gesture.moved = true;
    }
  }

  function liftFinger(pointerId) {
    fingers.delete(pointerId);
    if (steering === pointerId) steering = fingers.size ? fingers.keys().next().value : null;
  }

  function onFingerUp(event) {
    if (event.pointerType !== 'touch') return;
    // The keyboard comes up only from a focus in a tap's own handler.
    if (textWanted) text.focus();
    const finger = fingers.get(event.pointerId);
    if (!finger) return;
    onFingerMove(event);
    liftFinger(event.pointerId);
    const together = gesture.most >= 2 && !gesture.moved &&
      event.timeStamp - gesture.start <= twoFingerTapMs;
    if (!finger.moved && !together) click(leftButton);
    if (fingers.size) return;
    if (together) click(rightButton);
    gesture = null;
  }

  function onFingerCancel(event) {
    if (!fingers.has(event.pointerId)) return;
    liftFinger(event.pointerId);
    if (!fingers.size) gesture = null;
  }

  // The input's text as keys: what changed since the last input event, as Backspaces for the
  // characters that went and the characters that came. A phone's keyboard edits words as a whole
  // while it composes them, and types most characters without a keydown that tells which.
  function onTextInput() {
    const now = Array.from(text.value);
    let same = 0;
    while (same < typed.length && same < now.length && typed[same] === now[same]) ++same;
    for (let i = same; i < typed.length; ++i) sendKey(backspace);
    for (const character of now.slice(same)) sendKey(character.codePointAt(0));
    typed = now;
  }

  // A key that the page's own keydown handling took for the game (a real keyboard's) never
  // reaches the input, which shows it all the same. Enter from a phone's keyboard often comes
  // without the key code that handling goes by, and is left to the input.
  function onTextKeydown(event) {
    if (event.defaultPrevented) {
      if (event.key === 'Backspace') typed.pop();
      else if (Array.from(event.key).length === 1) typed.push(event.key);
      text.value = typed.join('');
    } else if (event.key === 'Enter') {
      event.preventDefault();
      sendKey(enter);
    }
  }

  function offerText() {
    if (!shown || textWanted) return;
    textWanted = true;
    buttons.hidden = true;
    typing.hidden = false;
    text.value = '';
    typed = [];
    text.focus();
  }

  function keyButton(label, press, span) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = label;
    if (span) button.className = span;
    button.addEventListener('click', press);
    return button;
  }

  function build() {
    panel = element('touch-keys');
    if (!panel) return;
    buttons = document.createElement('div');
    buttons.id = 'touch-buttons';
    for (const k of keys) {
      const press = k.button === undefined ? () => sendKey(k.key) : () => click(k.button);
      buttons.append(keyButton(k.label, press, k.span));
    }
    typing = document.createElement('div');
    typing.id = 'touch-typing';
    typing.hidden = true;
    text = document.createElement('input');
    text.id = 'touch-text';
    text.type = 'text';
    text.placeholder = 'Your name';
    text.setAttribute('aria-label', 'Your name');
    text.autocomplete = 'off';
    text.spellcheck = false;
    text.setAttribute('autocorrect', 'off');
    text.setAttribute('autocapitalize', 'characters');
    text.enterKeyHint = 'done';
    text.addEventListener('input', onTextInput);
    text.addEventListener('keydown', onTextKeydown);
    typing.append(text, keyButton('Enter', () => sendKey(enter)));
    panel.append(buttons, typing);

    const screen = element('screen');
    if (screen) {
      const area = screen.parentElement;
      area.addEventListener('pointerdown', onFingerDown);
      area.addEventListener('pointermove', onFingerMove);
      area.addEventListener('pointerup', onFingerUp);
      area.addEventListener('pointercancel', onFingerCancel);
    }
    window.addEventListener('pointerdown', (event) => {
      if (event.pointerType === 'touch') show();
    }, true);
    if (window.matchMedia && window.matchMedia('(pointer: coarse)').matches) show();
  }

  build();
  const runtimeReady = Module['onRuntimeInitialized'];
  Module['onRuntimeInitialized'] = () => {
    if (runtimeReady) runtimeReady();
    ready = true;
  };

  return { offerText };
})();
