// The (data view, metric, linkage) triples that the linkages without geometry
// (average, complete, WPGMA) are built for: every metric over a dense copy and
// over a file seen through a transpose. APPLY(Data, metric, linkage) receives
// enumerator names; the files that instantiate the chain and its store add the
// geometric linkages and the design view themselves.
#pragma once

#define ZELK_FOR_EACH_LINKAGE_WITHOUT_GEOMETRY(APPLY, Data, metric) \
    APPLY(Data, metric, Average)                                    \
    APPLY(Data, metric, Complete)                                   \
    APPLY(Data, metric, WPGMA)

#define ZELK_FOR_EACH_METRIC_WITHOUT_GEOMETRY(APPLY, Data)                          \
    ZELK_FOR_EACH_LINKAGE_WITHOUT_GEOMETRY(APPLY, Data, SquaredEuclidean)           \
    ZELK_FOR_EACH_LINKAGE_WITHOUT_GEOMETRY(APPLY, Data, Correlation)                \
    ZELK_FOR_EACH_LINKAGE_WITHOUT_GEOMETRY(APPLY, Data, Manhattan)                  \
    ZELK_FOR_EACH_LINKAGE_WITHOUT_GEOMETRY(APPLY, Data, Correlation_LSH_Pruned)     \
    ZELK_FOR_EACH_LINKAGE_WITHOUT_GEOMETRY(APPLY, Data, Correlation_LSH_Approx)
