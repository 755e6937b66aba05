// Stands in for the libboxloom.so of an earlier interface, which a plug-in
// built against it links: it exports nothing, as the test plug-in needs
// nothing of it but its name.
