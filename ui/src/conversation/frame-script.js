(function () {
  function reportHeight() {
    try {
      var box = document.body || document.documentElement;
      parent.postMessage({ type: "ostrakon:height", height: box.scrollHeight }, "*");
    } catch (e) {}
  }
  document.addEventListener(
    "click",
    function (event) {
      var target = event.target;
      if (!target || typeof target.closest !== "function") return;
      var link = target.closest("a[href]");
      if (!link) return;
      var href = link.getAttribute("href");
      if (!href) return;
      event.preventDefault();
      try {
        parent.postMessage({ type: "ostrakon:link", href: href }, "*");
      } catch (e) {}
    },
    true
  );
  // A large body comes hidden and is moved into view a slice at a time,
  // each slice laid out in a task of its own: the frame shares its thread
  // with the page around it, which answers between the slices. Leaves move;
  // the elements above them are copied without their children, so the
  // tree is the same one. A table moves whole: the web view lays a table
  // out again whole whenever a row is added. Each slice is sized from the
  // time the one before it took, to stay near SLICE_MS whatever the content
  // costs; the height is reported after each.
  var held = document.getElementById("ostrakon-held");
  var SLICE_MS = 40;
  // Characters of text that weigh as much as one element.
  var CHARS_PER_LEAF = 64;
  // A text longer than this is moved in pieces, cut after a line end when
  // one is near.
  var MAX_TEXT_PIECE = 16384;
  // Children of one element after which each slice's further children go
  // into a block of their own: the web view walks all of an element's
  // children again whenever one is added (and lays its inline content out
  // again whole), so an element that grows slice by slice costs the square
  // of its length. Ordinary elements hold far fewer; past it, a line may
  // end early at a slice's edge.
  var MAX_CHILDREN = 2000;
  function reveal() {
    var stack = [{ from: held, to: document.body, before: held, children: 0, block: null }];
    var quota = 500;
    function leafOf(node) {
      if (node.nodeType !== 3 || node.data.length <= MAX_TEXT_PIECE) return node;
      var cut = node.data.lastIndexOf("\n", MAX_TEXT_PIECE);
      node.splitText(cut > MAX_TEXT_PIECE / 2 ? cut + 1 : MAX_TEXT_PIECE);
      return node;
    }
    function slice() {
      var start = Date.now();
      var weight = 0;
      for (var i = 0; i < stack.length; i++) stack[i].block = null;
      while (stack.length && weight < quota) {
        var top = stack[stack.length - 1];
        var node = top.from.firstChild;
        if (!node) {
          stack.pop();
          continue;
        }
        var to = top.to;
        var before = top.before;
        if (top.children >= MAX_CHILDREN) {
          if (!top.block) {
            top.block = document.createElement("div");
            to.insertBefore(top.block, before);
          }
          to = top.block;
          before = null;
        }
        if (node.nodeType === 1 && node.firstChild && node.localName !== "table") {
          var copy = node.cloneNode(false);
          top.from.removeChild(node);
          to.insertBefore(copy, before);
          top.children++;
          stack.push({ from: node, to: copy, before: null, children: 0, block: null });
        } else {
          var leaf = leafOf(node);
          to.insertBefore(leaf, before);
          top.children++;
          weight += 1 + (leaf.nodeType === 3 ? leaf.data.length / CHARS_PER_LEAF : 0);
        }
      }
      if (!stack.length) held.parentNode.removeChild(held);
      reportHeight();
      var took = Date.now() - start;
      quota = Math.max(50, Math.min(quota * 2, (quota * SLICE_MS) / Math.max(took, 1)));
      if (stack.length) next.port2.postMessage(0);
    }
    // A message to a port of our own comes back as a task at once, where a
    // timer chain slows to one turn in four milliseconds.
    var next = new window.MessageChannel();
    next.port1.onmessage = slice;
    slice();
  }
  if (held) reveal();
  reportHeight();
  window.addEventListener("load", reportHeight);
  if (typeof ResizeObserver !== "undefined" && document.body) {
    new ResizeObserver(reportHeight).observe(document.body);
  }
})();
