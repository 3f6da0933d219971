// Screenshots of every view in Chromium through skyvane-testhost with the simulated board, light
// and dark, at 1024 x 680 (the window's least size) and 1280 x 860 (its first size). A view taller
// than the window is taken a window's height at a time: NAME-1.png, NAME-2.png, ...
// Not a test: run by tools/screenshots, which says where the pictures are.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { startHost, openPage, pageReady, shutdown, screenshots } from "./page_harness.mjs";

after(shutdown);

const SIZES = [[1024, 680], [1280, 860]];

// Every window-high stretch of the shown view, from its top.
async function shoot(page, name) {
  const pages = await page.evaluate(() => {
    const view = document.querySelector("section.view:not([hidden])");
    return Math.max(1, Math.ceil(view.scrollHeight / view.clientHeight - 0.02));
  });
  for (let n = 0; n < pages; n += 1) {
    await page.evaluate((n) => {
      const view = document.querySelector("section.view:not([hidden])");
      view.scrollTop = n * view.clientHeight;
    }, n);
    await page.waitForTimeout(150);
    await page.screenshot({ path: join(screenshots, `${name}-${n + 1}.png`) });
  }
  await page.evaluate(() => { document.querySelector("section.view:not([hidden])").scrollTop = 0; });
}

async function open(page, view) {
  await page.click(`button.nav[data-view=${view}]`);
  await page.waitForTimeout(300);
}

for (const scheme of ["light", "dark"]) {
  test(`every view, ${scheme}`, async () => {
    const host = await startHost();
    const { page, context, seen } = await openPage(host, { colorScheme: scheme });
    await pageReady(page);
    await page.waitForFunction(() => document.getElementById("port").options.length > 0);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      const at = (name) => `${scheme}-${width}-${name}`;
      if (await page.evaluate(() => S.connected === null)) {
        for (const view of ["board", "flights", "firmware", "help"]) {
          await open(page, view);
          await shoot(page, at(`${view}-no-board`));
        }
        await open(page, "board");
        await page.selectOption("#port", "sim");
        await page.click("#btn-connect");
        await page.waitForFunction(() => S.trail.length >= 3, null, { timeout: 20000 });
      }
      await open(page, "board");
      await page.waitForTimeout(1200);
      await shoot(page, at("board"));
      // Calibrate waits while the simulated board has its jumper fitted.
      await page.click("#btn-cal", { timeout: 150000 });
      await page.waitForSelector("#cal-run:not([hidden])");
      await page.waitForTimeout(600);
      await shoot(page, at("board-calibrating"));
      await page.click("#btn-cal-cancel");
      await page.waitForSelector("#cal-run[hidden]", { state: "attached" });

      await open(page, "flights");
      if (await page.evaluate(() => S.flight === null)) {
        await page.click("#btn-download");
        await page.waitForFunction(() => S.flight !== null && !S.busy, null, { timeout: 60000 });
      }
      await page.click("#fl-zoom button[data-zoom=all]");
      await shoot(page, at("flights"));
      await page.click("#fl-zoom button[data-zoom=fire]");
      await shoot(page, at("flights-round-the-firing"));
      await page.click("#btn-erase");
      await shoot(page, at("flights-erase-confirm"));
      await page.click("#btn-erase-cancel");
      await page.fill("#fl-bearing", "400");
      await page.waitForSelector("#error:not([hidden])");
      await shoot(page, at("flights-error"));
      await page.fill("#fl-bearing", "");
      await page.waitForSelector("#error[hidden]", { state: "attached" });

      await open(page, "firmware");
      await shoot(page, at("firmware"));
      await open(page, "help");
      await shoot(page, at("help"));
    }
    assert.deepEqual(seen.errors, []);
    await context.close();
  });
}
