"""Who may call the shell's commands: the product origin yes; a top-level page of an embed
host (on the default port or its own), and a frame of another origin inside the product
page, no."""

import unittest

from noxabench.testcase import BenchTestCase


class CommandCallerTest(BenchTestCase):
    def test_only_product_documents_may_call(self):
        origin = self.bench.origin
        origin.route("/", "commands.html")
        self.launch_and_wait()

        def invoke_report(host, top, command="noxa_media_readiness"):
            return origin.expect_report(
                lambda body: body["kind"] == "invoke" and body["top"] == top and
                body["href"].startswith(f"https://{host}/") and
                body.get("command") == command,
                f"the call from {host} ({'top level' if top else 'frame'})")["body"]

        product = invoke_report("noxa.example", True)
        self.assertEqual(product["outcome"], "resolved", product)
        self.assertIn(product["value"].get("state"), ("ready", "missing", "unknown"), product)

        framed = invoke_report("other.test", False)
        self.assertEqual((framed["outcome"], framed["value"]),
                         ("rejected", "origin not permitted: https://other.test"))

        embed = invoke_report("embed.video.example", True)
        self.assertEqual((embed["outcome"], embed["value"]),
                         ("rejected", "origin not permitted: https://embed.video.example"))

        ported = invoke_report("embed.video.example:8443", True, "noxa_reconnect")
        self.assertEqual((ported["outcome"], ported["value"]),
                         ("rejected", "origin not permitted: https://embed.video.example:8443"))


if __name__ == "__main__":
    unittest.main()
