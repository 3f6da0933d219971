// Until the page arrives: show the version the back end answers with.
window.skyvane.invoke("app_version").then(
  (version) => { document.getElementById("app-version").textContent = version; },
  (error) => { document.getElementById("app-version").textContent = String(error); });
