"""Zelko Cloud's back end: the functions that keep the tables zelko reads (audit, name cache,
usage, users) and that copy replicated values, from the events AWS delivers for Parameter
Store calls and for changes of the replication table.

Modules:
    handlers     the functions' entry points (one per function of functions.json)
    events       the one builder of events shaped as AWS delivers them
    records      the audit, name-cache, usage and user-cache items
    replication  mappings, merge pieces, cycles and the copying itself
    runtime      clients, settings, structured logs and metrics of one invocation
"""
