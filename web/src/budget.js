// The page's memory budget with the full piece (the page must stay under 1 GB). Each owner is
// held to its share by a hard cap or by the library's own budget:
//   the engine Worker's WebAssembly memory, at most      576 MiB  (kEngineMemoryBytes)
//     of it checkpoints, one a bar (2.3 MB a bar of the full piece, 0.41 GB in all)
//                                                        416 MiB  (kCheckpointBudgetBytes)
//     the audio passed, 4 bytes a frame (54 MB for the full piece), the engine and the image
//   the compiler Worker's WebAssembly memory (studio)   256 MiB  (compiler.mjs's cap)
//   a WAV being handed over (the full piece: 54 MB, in the Worker and then in the page)
//                                                        108 MB
//   the pages' own scripts, editor and drawing           about 60 MB
// The audio chunks in flight between the Worker and the worklet are about 20 × 16 KB.
export const MiB = 1024 * 1024;
export const kEngineMemoryBytes = 576 * MiB;
export const kCheckpointBudgetBytes = 416 * MiB;
