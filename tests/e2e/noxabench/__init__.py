"""The end-to-end bench that drives the real noxa-desktop (see docs/BENCH.md)."""

from .bench import (ALL_HOSTS, APPLICATION_ID, ASSET_HOST_ON_LOOPBACK, EMBED_HOSTS, LOG_PREFIX,
                    PRODUCT_HOST, PRODUCT_ORIGIN, UNTRUSTED_PORT, Bench)
from .events import BenchTimeout, Cursor, wait_until

__all__ = ["ALL_HOSTS", "APPLICATION_ID", "ASSET_HOST_ON_LOOPBACK", "EMBED_HOSTS", "LOG_PREFIX",
           "PRODUCT_HOST", "PRODUCT_ORIGIN", "UNTRUSTED_PORT", "Bench", "BenchTimeout", "Cursor",
           "wait_until"]
