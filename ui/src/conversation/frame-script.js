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
  reportHeight();
  window.addEventListener("load", reportHeight);
  if (typeof ResizeObserver !== "undefined" && document.body) {
    new ResizeObserver(reportHeight).observe(document.body);
  }
})();
