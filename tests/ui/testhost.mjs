// Starts skyvane-testhost and waits until it is ready: resolves with {proc, port, token, base}
// once it has printed its port, its token and "ready"; rejects if it ends before that.
// `executable` defaults to $SKYVANE_TESTHOST.
import { spawn } from "node:child_process";

export function spawnTesthost(args, { env, executable = process.env.SKYVANE_TESTHOST } = {}) {
  const proc = spawn(executable, args, { stdio: ["ignore", "pipe", "inherit"], env });
  return new Promise((resolve, reject) => {
    let text = "";
    proc.on("exit", (code) => reject(new Error(`skyvane-testhost ended with ${code}`)));
    proc.stdout.on("data", (chunk) => {
      text += chunk;
      if (!text.includes("ready\n")) return;
      const port = Number(/^port (\d+)$/m.exec(text)[1]);
      const token = /^token ([0-9a-f]+)$/m.exec(text)[1];
      resolve({ proc, port, token, base: `http://127.0.0.1:${port}` });
    });
  });
}
