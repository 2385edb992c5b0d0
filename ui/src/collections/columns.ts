// What a collections export can select: its columns, the collection kinds
// and the fields of the store's collection search.
import type { MetafieldDefinition } from "../generated/commands";
import type { ExportColumn } from "../export/columns";
import { plainText, type PreviewRow } from "../export/previewText";
import { dateOperators, equalityOperators, textWithPrefixOperators, type FilterFieldGroup, type FilterGroup } from "../export/filterRules";

const GROUP = "Collection fields";

function col(key: string, label: string, type: ExportColumn["type"] = "string"): ExportColumn {
  return { key, label, group: GROUP, type, render: (row: PreviewRow) => plainText(row[key]) };
}

export const collectionColumns: ExportColumn[] = [
  col("handle", "Handle"),
  col("title", "Title"),
  col("descriptionHtml", "Description"),
  col("type", "Type", "enum"),
  col("sortOrder", "Sort order", "enum"),
  col("templateSuffix", "Template suffix"),
  col("rules", "Smart rules (DSL)"),
  col("products", "Products (GIDs)"),
  col("imageSrc", "Image URL"),
  col("imageAlt", "Image alt"),
  col("seoTitle", "SEO title"),
  col("seoDescription", "SEO description"),
];

export const defaultCollectionColumns: readonly string[] = [
  "handle",
  "title",
  "descriptionHtml",
  "type",
  "sortOrder",
  "templateSuffix",
  "rules",
  "products",
];

export function buildCollectionMetafieldColumns(defs: readonly MetafieldDefinition[]): ExportColumn[] {
  return defs.map((d) => {
    const key = "metafields." + d.namespace + "." + d.key;
    return { key, label: d.name, group: "Metafields", type: "string", render: (row: PreviewRow) => plainText(row[key]) };
  });
}

// The label a preview header shows: the column's label for a known key,
// the header itself otherwise.
export function collectionHeaderLabel(header: string): string {
  return collectionColumns.find((c) => c.key === header)?.label ?? header;
}

export type CollectionType = "both" | "custom" | "smart";

export const collectionTypes: { value: CollectionType; label: string }[] = [
  { value: "both", label: "Custom + Smart" },
  { value: "custom", label: "Custom only" },
  { value: "smart", label: "Smart only" },
];

export const collectionFilterFields: FilterFieldGroup[] = [
  {
    label: "Collection",
    options: [
      { name: "title", label: "Title", inputType: "text", operators: textWithPrefixOperators },
      { name: "handle", label: "Handle", inputType: "text", operators: textWithPrefixOperators },
      {
        name: "published_status",
        label: "Published status",
        valueEditorType: "select",
        operators: equalityOperators,
        values: [
          { name: "published", label: "Published" },
          { name: "unpublished", label: "Unpublished" },
          { name: "online_store_channel", label: "Online store channel" },
        ],
        defaultValue: "published",
      },
      { name: "product_id", label: "Contains product (ID)", inputType: "text", operators: equalityOperators },
      { name: "published_at", label: "Published at", inputType: "date", operators: dateOperators },
      { name: "updated_at", label: "Updated at", inputType: "date", operators: dateOperators },
    ],
  },
];

export function initialCollectionFilter(): FilterGroup {
  return { combinator: "and", rules: [] };
}
