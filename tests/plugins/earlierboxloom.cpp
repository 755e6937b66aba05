// Stands in for libboxloom.so.2, which a plug-in built against the earlier
// interface links: it exports nothing, as the test plug-in needs nothing of
// it but its name.
