// Requested query cost, computed as the platform documents it: scalars and
// enums 0, objects 1, connections 2 plus the page size times their node's
// cost, interfaces and unions the maximum of their selections, mutations 10.
import { getNamedType, isCompositeType, isAbstractType, Kind } from 'graphql';

export function requestedCost(schema, operation, fragments, variables) {
  const root = operation.operation === 'mutation' ? schema.getMutationType() : schema.getQueryType();
  const argValue = (node, name) => {
    const a = node.arguments?.find((x) => x.name.value === name);
    if (!a) return null;
    if (a.value.kind === Kind.VARIABLE) return variables?.[a.value.name.value] ?? null;
    if (a.value.kind === Kind.INT) return Number(a.value.value);
    return null;
  };
  function selectionCost(type, selectionSet) {
    if (!selectionSet) return 0;
    let total = 0;
    const branch = [];
    for (const sel of selectionSet.selections) {
      if (sel.kind === Kind.FIELD) {
        if (sel.name.value.startsWith('__')) continue;
        const f = type.getFields?.()[sel.name.value];
        if (!f) continue;
        total += fieldCost(f, sel);
      } else {
        const frag = sel.kind === Kind.INLINE_FRAGMENT ? sel : fragments[sel.name.value];
        if (!frag) continue;
        const t = frag.typeCondition ? schema.getType(frag.typeCondition.name.value) : type;
        branch.push(selectionCost(t && !isAbstractType(t) ? t : type, frag.selectionSet));
      }
    }
    return total + (branch.length ? Math.max(...branch) : 0);
  }
  function fieldCost(f, node) {
    const named = getNamedType(f.type);
    if (!isCompositeType(named)) return 0;
    if (named.name.endsWith('Connection')) {
      const size = argValue(node, 'first') ?? argValue(node, 'last') ?? 0;
      let child = 0;
      for (const sel of node.selectionSet?.selections ?? []) {
        if (sel.kind !== Kind.FIELD) continue;
        if (sel.name.value === 'edges') {
          const edgeType = getNamedType(named.getFields().edges.type);
          for (const es of sel.selectionSet?.selections ?? []) {
            if (es.kind === Kind.FIELD && es.name.value === 'node') child = Math.max(child, 1 + selectionCost(getNamedType(edgeType.getFields().node.type), es.selectionSet));
          }
        } else if (sel.name.value === 'nodes') {
          child = Math.max(child, 1 + selectionCost(getNamedType(named.getFields().nodes.type), sel.selectionSet));
        }
      }
      const pageInfo = node.selectionSet?.selections.some((s) => s.kind === Kind.FIELD && s.name.value === 'pageInfo') ? 1 : 0;
      return 2 + size * child + pageInfo;
    }
    return 1 + selectionCost(named, node.selectionSet);
  }
  if (operation.operation === 'mutation') return 10;
  return selectionCost(root, operation.selectionSet);
}
