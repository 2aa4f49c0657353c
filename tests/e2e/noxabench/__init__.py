"""The end-to-end bench that drives the real noxa-desktop (see docs/BENCH.md)."""

from .bench import (ALL_HOSTS, APPLICATION_ID, EMBED_HOSTS, LOG_PREFIX, PRODUCT_HOST,
                    PRODUCT_ORIGIN, Bench)
from .events import BenchTimeout, Cursor, wait_until

__all__ = ["ALL_HOSTS", "APPLICATION_ID", "EMBED_HOSTS", "LOG_PREFIX", "PRODUCT_HOST",
           "PRODUCT_ORIGIN", "Bench", "BenchTimeout", "Cursor", "wait_until"]
